// An rtld-audit module (glibc's LD_AUDIT): the dynamic loader refuses every
// library whose file name starts with $DOTART_REFUSE_LIBRARY, as it would
// on a system where that library is not installed. The process under test
// is the real program, unchanged; only its loader is told.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <link.h>

extern "C" {

unsigned int la_version(unsigned int version)
{
    return version;
}

char* la_objsearch(const char* name, std::uintptr_t*, unsigned int)
{
    const char* refused = std::getenv("DOTART_REFUSE_LIBRARY");
    const char* slash = std::strrchr(name, '/');
    const char* file = slash ? slash + 1 : name;
    if (refused && *refused && std::strncmp(file, refused, std::strlen(refused)) == 0)
        return nullptr; // not found under this name, nor under any other
    return const_cast<char*>(name);
}
}
