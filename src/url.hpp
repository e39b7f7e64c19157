#pragma once

#include <string>

#include "control.hpp"

namespace shell {

class Url {
  public:
    explicit Url(std::string href) : href_(std::move(href)) {}
    const std::string& href() const { return href_; }

  private:
    std::string href_;
};

Url service_ui_address(const ControlInfo& info);

}  // namespace shell
