// Runs a fuzz target over files and folders of inputs, without libFuzzer, so
// that a corpus replays as an ordinary test in every build. It fails when an
// argument is missing or unreadable, or when no input was replayed at all, so
// that a lost or empty corpus does not pass as a clean run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

int main(int argc, char** argv) {
    size_t count = 0;
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (error || !std::filesystem::exists(status)) {
            std::fprintf(stderr, "no such input: %s\n", path.string().c_str());
            failed = true;
        } else if (std::filesystem::is_directory(status)) {
            std::filesystem::recursive_directory_iterator it(path, error), end;
            for (; !error && it != end; it.increment(error)) {
                std::error_code typeError;
                if (it->is_directory(typeError))
                    continue;
                if (!it->is_regular_file(typeError)) {
                    std::fprintf(stderr, "not a readable file: %s\n", it->path().string().c_str());
                    failed = true;
                } else if (runFile(it->path())) {
                    ++count;
                } else {
                    failed = true;
                }
            }
            if (error) {
                std::fprintf(stderr, "cannot list %s: %s\n", path.string().c_str(), error.message().c_str());
                failed = true;
            }
        } else if (runFile(path)) {
            ++count;
        } else {
            failed = true;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    if (count == 0) {
        std::fprintf(stderr, "no inputs replayed\n");
        return 1;
    }
    return failed ? 1 : 0;
}
