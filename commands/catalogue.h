// The loadable commands the build generates, and the file extensions of the models, from the
// standard model's ".CMD" to the LumoZelk-4's ".ARS".
#pragma once

#include <array>
#include <vector>

#include "sim/device/command_file.h"

namespace zcommands {

inline constexpr std::array<const char*, 9> kExtensions{".CMD", ".GXC", ".ARM", ".ARN", ".ARO",
                                                        ".ARP", ".ARQ", ".ARR", ".ARS"};

inline const std::vector<zsim::CommandCode>& commands() {
    static const std::vector<zsim::CommandCode> list{
        {"ADCBST", "1.06", "ADCBST"},
        {"ADCMEM", "2.31", "ADCMEM"},
        {"MEMDAC", "2.03", "MEMDAC"},
    };
    return list;
}

}  // namespace zcommands
