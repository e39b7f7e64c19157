#pragma once

#include "desktop/acl.hpp"

namespace shell_config {

/// The permission manifests of the desktop layer's ten core command groups, keyed `core`,
/// `core:app`, ... `core:window`. Every command of a group has an `allow-` and a `deny-`
/// permission; the `core` group's default set gathers the other groups' default sets.
desktop::acl::Manifests build_core_manifests();

}  // namespace shell_config
