// Feeds each seed to the fuzz target once, so that the seeds run as an
// ordinary test with any compiler, without libFuzzer. The arguments are
// files, or folders whose files are all fed, in the order of their names.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t velikost);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> soubory;
    for (int k = 1; k < argc; ++k) {
        const std::filesystem::path cesta = argv[k];
        if (std::filesystem::is_directory(cesta)) {
            for (const auto& polozka : std::filesystem::directory_iterator(cesta)) {
                if (polozka.is_regular_file()) {
                    soubory.push_back(polozka.path());
                }
            }
        } else {
            soubory.push_back(cesta);
        }
    }
    std::sort(soubory.begin(), soubory.end());
    if (soubory.empty()) {
        std::fprintf(stderr, "usage: dialogue_fuzz_replay FILE-OR-FOLDER...\n");
        return 2;
    }
    for (const auto& soubor : soubory) {
        std::ifstream vstup(soubor, std::ios::binary);
        if (!vstup) {
            std::fprintf(stderr, "dialogue_fuzz_replay: cannot read %s\n", soubor.string().c_str());
            return 1;
        }
        const std::vector<char> obsah{std::istreambuf_iterator<char>(vstup),
                                      std::istreambuf_iterator<char>()};
        std::printf("%s\n", soubor.string().c_str());
        std::fflush(stdout);
        // libFuzzer's entry point takes bytes; the file's chars are those bytes.
        LLVMFuzzerTestOneInput(
            reinterpret_cast<const std::uint8_t*>(obsah.data()), // NOLINT: see above
            obsah.size());
    }
    std::printf("%zu seeds replayed, no finding\n", soubory.size());
    return 0;
}
