#pragma once

#include <string>

namespace desktop {

/// An error the layer hands back to its caller; the text is what a user or a log would see.
struct Error {
    std::string message;
};

}  // namespace desktop
