// ZEL_API marks the declarations that a shared build of the zel libraries exports; everything
// else stays hidden.
//
//   ZEL_API std::string describe(Thing thing);
//   class ZEL_API Sink { ... };
#pragma once

#define ZEL_API __attribute__((visibility("default")))
