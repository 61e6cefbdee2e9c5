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
        if (std::fclose(file) != 0) // what was written never reached `text`
            std::abort();
        file = nullptr;
        std::string out(text, size);
        std::free(text);
        text = nullptr;
        return out;
    }
};
