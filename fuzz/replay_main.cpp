// Runs a fuzz target over the files of its corpus directories once, without
// libFuzzer, so the committed corpus (crash inputs included) is a test of
// every build: `<target>_replay DIR...`. Exit status 0 when every input ran.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    std::uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    ::close(fd);
    return n == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t inputs = 0;
    std::vector<std::uint8_t> bytes;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = ::opendir(argv[i]);
        if (!dir) {
            std::fprintf(stderr, "replay: cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<std::string> paths;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string path = std::string(argv[i]) + "/" + entry->d_name;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths.push_back(path);
        }
        ::closedir(dir);
        for (const std::string& path : paths) {
            if (!readWhole(path, bytes)) {
                std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
                return 1;
            }
            // A copy of exactly the input's size, so that the sanitizers catch
            // a read past its end; like libFuzzer, never a null pointer, even
            // for an empty input.
            static std::uint8_t empty_input[1];
            std::vector<std::uint8_t> input(bytes);
            LLVMFuzzerTestOneInput(input.empty() ? empty_input : input.data(), input.size());
            ++inputs;
        }
    }
    std::printf("replay: %zu inputs, no invariant broken\n", inputs);
    return inputs == 0;
}
