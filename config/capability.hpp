#pragma once

#include "desktop/acl.hpp"
#include "desktop/pattern.hpp"

namespace shell_config {

/// The label pattern of the shell's only window, `main`, which the capability is granted to.
desktop::Pattern compile_window_pattern();

/// The tables of the application's one capability: the set `core:default`, resolved through
/// `manifests`, granted to the window `main` for the layer's own pages only. Every permission the
/// set reaches gives its commands one grant each, on the allowed or the denied side.
/// A set member that `manifests` does not define ends the process: the catalogue is built in.
desktop::acl::ResolvedCapability resolve_capability(const desktop::acl::Manifests& manifests);

/// The core manifests with the capability resolved through them.
desktop::acl::AccessRules build_access_rules();

}  // namespace shell_config
