// The property list and the terminology as the module file carries them: two read-only ELF
// sections the host reads from the file before loading it. Kept even though nothing refers to them.

#include "host/pluginresources.h"

__attribute__((section(".pipl"), used)) const std::array<uint8_t, kPropertyListBytes> corvanePropertyList =
    propertyListBytes();
__attribute__((section(".aete"), used)) const std::array<uint8_t, kTerminologyBytes> corvaneTerminology =
    terminologyBytes();
