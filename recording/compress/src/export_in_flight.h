#pragma once
// The temporary files that exports of this process write now, so that the
// sweep of abandoned temporaries never takes one of them.

#include <filesystem>

namespace tavik::compress::detail {

// Marks the path as written by an export of this process until destroyed.
class [[nodiscard]] ExportInFlight {
 public:
  explicit ExportInFlight(std::filesystem::path temporary);
  ~ExportInFlight();
  ExportInFlight(const ExportInFlight&) = delete;
  ExportInFlight& operator=(const ExportInFlight&) = delete;

 private:
  std::filesystem::path m_temporary;
};

}  // namespace tavik::compress::detail
