// Types, flags and return codes of the platform interfaces that tarrow
// calls, under the platform's own names. 0 is success; only "not 0"
// decides anything in the callers.
#pragma once

#include <stdint.h>

typedef uint32_t ULONG;
typedef ULONG APIRET;
typedef ULONG PID;
typedef PID *PPID;
typedef void *PVOID;
typedef PVOID *PPVOID;
typedef const char *PCSZ;
typedef uintptr_t HQUEUE; // the socket descriptor of an open queue
typedef HQUEUE *PHQUEUE;

#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_COMMIT 0x0010
#define OBJ_GIVEABLE 0x0200

#define NO_ERROR 0
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_QUE_DUPLICATE 332
#define ERROR_QUE_NO_MEMORY 334
#define ERROR_QUE_INVALID_NAME 335
#define ERROR_QUE_INVALID_HANDLE 337
#define ERROR_QUE_NAME_NOT_EXIST 343
