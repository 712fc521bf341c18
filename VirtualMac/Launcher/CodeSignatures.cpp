#include "VirtualMac/Launcher/CodeSignatures.hpp"

namespace calvane::launcher {
namespace {

// Until code signing is linked in, nothing counts as signed.
class NoSignatures : public SignatureReader {
public:
    std::variant<SignedIdentity, std::string> identityOf(int) const override { return std::string("code signing is unavailable"); }
};

}  // namespace

std::unique_ptr<SignatureReader> makeCodeSignatureReader() { return std::make_unique<NoSignatures>(); }

}  // namespace calvane::launcher
