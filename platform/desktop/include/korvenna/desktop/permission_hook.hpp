// The web view's permission hook: media capture on for the view, and every permission request
// answered at once by a rule, so that none is ever left to a prompt.
//
//   install_permission_hook(app.web_view(), [](PermissionKind kind, std::string_view page) {
//     return decide_permission(kind, page);          // the shell's rule
//   });
//
// WebKit tells the hook nothing of the requesting frame, so the rule gets the address of the
// document shown in the view ("" when there is none). A refusal writes one "[shell] refused a
// <kind> request of <address>" line on standard error. Main thread only.
#pragma once

#include <functional>
#include <string_view>

#include "korvenna/desktop/permission.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace korvenna::desktop {

using PermissionRule = std::function<PermissionDecision(PermissionKind kind, std::string_view page_uri)>;

// Does nothing for a null view or an empty rule. The rule lives as long as the view.
void install_permission_hook(WebKitWebView* view, PermissionRule rule);

}  // namespace korvenna::desktop
