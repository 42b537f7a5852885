#pragma once

#include <optional>
#include <string>

#include "testing/TempDir.hpp"

namespace velmora::testing {

// The process runs under a German locale, whose decimal separator is a comma, as the application does
// when the user's environment names one (the application takes its locale from the environment). The
// locale is compiled into a temporary folder, since a machine need not have it installed; the previous
// locale and LOCPATH come back at the end.
class DecimalCommaLocale {
  public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool built() const { return built_; }
    // The locale is in force: the C library reads and writes numbers with a comma.
    bool active() const;

  private:
    TempDir dir_;
    bool built_ = false;
    bool active_ = false;
    std::string previousLocale_;
    std::optional<std::string> previousPath_;
};

}  // namespace velmora::testing
