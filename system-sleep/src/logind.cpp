/*
 * Asks logind for an inhibitor over a connection the caller keeps, and turns the reply into a
 * descriptor the caller must close.
 */
#include "logind.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace tavik::system_sleep::logind {

std::expected<int, std::string> inhibit(sd_bus* bus, const char* what, const char* who,
                                        std::string_view why, const char* mode) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string why_text(why);
  int r = sd_bus_call_method(bus, SERVICE, PATH, MANAGER, "Inhibit", &error, &reply, "ssss", what, who,
                             why_text.c_str(), mode);
  if (r < 0) {
    // The text is built first because error.message is freed together with error.
    std::string text = error_text(r, "logind Inhibit", error.message);
    sd_bus_error_free(&error);
    return std::unexpected(std::move(text));
  }
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  std::expected<int, std::string> result = std::unexpected(std::string());
  if (r < 0) {
    result = std::unexpected(error_text(r, "read the inhibitor descriptor"));
  } else {
    // The descriptor belongs to the reply message; keep our own copy.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
      result = std::unexpected(error_text(errno, "duplicate the inhibitor descriptor"));
    } else {
      result = own;
    }
  }
  // Frees the message along with its own descriptor. The duplicate keeps the inhibitor alive;
  // being close-on-exec, it does not pass into a program the process executes, which could hold
  // the inhibitor open.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return result;
}

}  // namespace tavik::system_sleep::logind
