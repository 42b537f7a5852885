/*
 * Makes test speech by running espeak-ng as a child process that writes a WAV file, which is read
 * back into memory and deleted. A test can first ask whether the program is on the PATH. A failed
 * spawn, a failed run or an unreadable file gives no recording instead of an exception.
 */
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/FileMicrophone.hpp"

extern char** environ;

namespace velmora::testing {

// Speech made by the espeak-ng synthesiser, for dictation tests on the real recogniser.
struct SpokenPhrase {
    // The synthesiser's voice, words a minute and pitch (0 to 99).
    struct Voice {
        std::string name = "en-us";
        int wordsPerMinute = 150;
        int pitch = 50;
    };

    static bool synthesiserInstalled() {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        std::size_t at = 0;
        // For "/usr/bin:/bin" the first pass takes characters 0 to 8 and the second starts at 9;
        // the last one leaves `at` at 14, past the size of 13, which ends the loop.
        while (at <= folders.size()) {
            const std::size_t end = std::min(folders.find(':', at), folders.size());
            const std::filesystem::path candidate =
                std::filesystem::path(folders.substr(at, end - at)) / "espeak-ng";
            if (::access(candidate.c_str(), X_OK) == 0) return true;
            at = end + 1;
        }
        return false;
    }

    // The synthesiser's 22 050 Hz recording of `text`, after half a second of silence (the user starts
    // speaking a moment after the click); none when it could not be made.
    static std::optional<PcmBuffer> synthesise(const std::string& text, const Voice& voice) {
        // The process number keeps test programs that run at the same time apart, and the counter
        // keeps the calls within one program apart.
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("velmora-spoken-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".wav");
        const std::string rate = std::to_string(voice.wordsPerMinute);
        const std::string pitch = std::to_string(voice.pitch);
        std::vector<std::string> args = {"espeak-ng", "-v",  voice.name, "-s",          rate,
                                         "-p",        pitch, "-w",       file.string(), text};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (::posix_spawnp(&child, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0)
            return std::nullopt;
        int status = 0;
        // Only a normal exit with 0 counts; after a crash or an error a partial file may be left,
        // so it is removed here too.
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::filesystem::remove(file);
            return std::nullopt;
        }
        auto recording = FileMicrophone::readWav(file.string());
        std::filesystem::remove(file);
        if (!recording) return std::nullopt;
        // Counted in samples over all channels: at 22 050 Hz, one channel gets 11 025 zeros and
        // two get 22 050, so the channels stay in step.
        const auto leadIn = static_cast<std::size_t>(0.5 * recording->format.sampleRate) *
                            static_cast<std::size_t>(recording->format.channels);
        recording->samples.insert(recording->samples.begin(), leadIn, 0.0f);
        return recording;
    }

  private:
    static int& counter() {
        static int next = 0;
        return next;
    }
};

}  // namespace velmora::testing
