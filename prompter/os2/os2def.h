// The platform's base types, shared by the Control Program and the window
// calls under the platform's own names. 0 is success for every APIRET.
#pragma once

#include <stdint.h>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint32_t BOOL;
typedef uint32_t BOOL32;
typedef char CHAR;
typedef char *PSZ;
typedef const char *PCSZ;
typedef void *PVOID;
typedef ULONG APIRET;
typedef ULONG PID;
typedef uint32_t LHANDLE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define NULLHANDLE ((LHANDLE)0)
