// A stream into memory, for the stream printers: write to `file`, then
// close() gives everything written.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

struct memory_stream {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *file = open_memstream(&text, &size);

    std::string close()
    {
        std::fclose(file);
        std::string out(text, size);
        std::free(text);
        return out;
    }
};
