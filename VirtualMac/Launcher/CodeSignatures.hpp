// The launcher's signature reader over the build's code signing (the trusted key).
#pragma once

#include <memory>

#include "VirtualMac/Launcher/Signatures.hpp"

namespace calvane::launcher {

std::unique_ptr<SignatureReader> makeCodeSignatureReader();

}  // namespace calvane::launcher
