// Opening a file by its path.
#include "platform/FileOpen.h"

FILE* fopen_utf8(const char* path, const char* mode)
{
    return fopen(path, mode);
}
