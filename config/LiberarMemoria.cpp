#include "config/LiberarMemoria.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "config/FrontEnd.h"

namespace pdv {

void LiberarMemoria() {
#if defined(__GLIBC__)
    malloc_trim(0);  // its result is not examined, as with the working-set trim it replaces
#endif
    frontEnd().processEvents();
}

}  // namespace pdv
