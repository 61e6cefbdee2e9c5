// A classic frame in the compact text form, from C++: a can_frame needs no cast.
#include <echoprobe/lib.h>
#include <cstdio>
#include <cstring>

int main()
{
    can_frame frame{};
    frame.can_id = 0x123;
    frame.len = 4;
    std::memcpy(frame.data, "\xDE\xAD\xBE\xEF", 4);
    char text[CANTEXT_COMPACT_SIZE];
    sprint_canframe(text, &frame, 0, CAN_MAX_DLEN);
    std::puts(text);                    // prints "123#DEADBEEF"
    return 0;
}
