#pragma once

// The browser's pages as plain HTML: a login form, an object's properties with links to the objects
// they name, a form for each method, a call's result, and logout. Every text the runtime hands in is
// escaped; secrets arrive masked and stay so. Every form that changes something POSTs the session's form
// token. Stateless, so one instance serves every adapter and thread.

#include "quelo/debug_browse_adapter.h"

namespace Quelo {

XERA_EXPORT Lindrel::Ref<BrowsePages> CreateHtmlBrowsePages();

// `text` with &, <, >, " and ' as character references, for element text and quoted attributes.
XERA_EXPORT std::string EscapeHtml(std::string_view text);

}  // namespace Quelo
