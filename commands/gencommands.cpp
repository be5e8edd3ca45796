// Writes the command files that the programs load into the simulated device: every command of
// the list below for every model's file extension.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands/catalogue.h"
#include "sim/device/command_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const zsim::CommandCode& code : zcommands::commands()) {
        std::vector<uint8_t> bytes = zsim::makeCommandFile(code);
        for (const char* ext : zcommands::kExtensions) {
            std::filesystem::path file = dir / (code.name + ext);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) {
                std::cerr << "cannot write " << file << "\n";
                return 1;
            }
        }
    }
    return 0;
}
