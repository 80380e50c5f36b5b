// Export marker of the host runtime library.
#pragma once
#define ZKHOST_API __attribute__((visibility("default")))
