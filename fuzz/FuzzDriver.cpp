// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz entry point once over each given file, or each file of each given folder, where libFuzzer is not
// available.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Hands each input's whole content to the one fuzz target linked in; a failed check there aborts
// the process, so main reaches its count only when no input failed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace
{

void runFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so the target still runs, with size 0.
    const std::string bytes{ std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(path)) {
                // Subfolders are not entered; a folder holding only subfolders adds 0 to the
                // count.
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            for (const auto &file : files)
                runFile(file);
            count += files.size();
        } else {
            runFile(path);
            ++count;
        }
    }
    std::printf("ran %zu inputs\n", count);
    // Running nothing counts as failure, so an empty folder or a missing argument cannot pass as
    // success.
    return count == 0 ? 1 : 0;
}
