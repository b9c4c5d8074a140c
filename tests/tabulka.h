// The table as the program prints it, for the tests to compare with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One row, "%5d\t%5d", without its line end.
inline std::string ocekavany_radek(std::int32_t x, std::int32_t y)
{
    char radek[32];
    std::snprintf(radek, sizeof radek, "%5d\t%5d", x, y);
    return radek;
}

// The header and one row for each pair, every line ended by konec_radku.
inline std::string ocekavana_tabulka(const std::vector<std::int32_t>& vlevo,
                                     const std::vector<std::int32_t>& vpravo,
                                     const std::string& konec_radku = "\n")
{
    std::string text = "Neserazene Serazene" + konec_radku;
    for (std::size_t i = 0; i < vlevo.size() && i < vpravo.size(); ++i) {
        text += ocekavany_radek(vlevo[i], vpravo[i]) + konec_radku;
    }
    return text;
}
