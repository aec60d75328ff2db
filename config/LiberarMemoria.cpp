#include "config/LiberarMemoria.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "config/FrontEnd.h"

namespace pdv {

void LiberarMemoria() {
#if defined(__GLIBC__)
    // Whether anything could be given back changes nothing for the run: the result is not
    // examined.
    malloc_trim(0);
#endif
    frontEnd().processEvents();
}

}  // namespace pdv
