// Export macro of libclipweave-platform.so: everything else stays hidden.
#pragma once
#define PLATFORM_API __attribute__((visibility("default")))
