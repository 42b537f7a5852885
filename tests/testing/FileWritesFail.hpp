#pragma once

#include <sys/resource.h>

#include <csignal>

namespace velmora::testing {

// While it lives, no file of this process can grow past zero bytes, so every write of a file fails
// ("File too large"), whoever runs the test (permissions do not stop the superuser).
class FileWritesFail {
  public:
    FileWritesFail() {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = before_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FileWritesFail() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }
    FileWritesFail(const FileWritesFail&) = delete;
    FileWritesFail& operator=(const FileWritesFail&) = delete;

  private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace velmora::testing
