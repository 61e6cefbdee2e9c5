// A GoogleTest parameter name from a case's description: letters and digits
// kept, everything else "_".
#pragma once

#include <cctype>
#include <string>

inline std::string case_name(const char *what)
{
    std::string name;
    for (const char *p = what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}
