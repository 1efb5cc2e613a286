#pragma once
// Which of the shell's own operations the page may call, and from which
// windows. The page names an operation "shell:" + its name
// ("shell:window_theme"); application commands are not gated here.
//
// Thread contract: immutable data; callable from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavik::shell {

inline constexpr std::string_view SHELL_OPERATION_PREFIX = "shell:";

// The operations granted to the app's own page in the windows "main",
// "mini" and "reminder", without the prefix.
std::span<const std::string_view> allowed_shell_operations();

// Nothing when the call may go ahead; otherwise the refusal text
// "Command {full name} not allowed by ACL". `full_name` is the name as the
// page sent it; `from_app_page` says whether the calling page is the app's
// own (served from the app's origin).
std::optional<std::string> check_shell_operation(std::string_view full_name, std::string_view window_label,
                                                 bool from_app_page);

}  // namespace tavik::shell
