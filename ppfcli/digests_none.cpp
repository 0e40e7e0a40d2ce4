// A native build on a system without libcrypto: no MD5 and SHA-1.
#include "ppfcli/system_digests.h"

namespace ppfcli {

ppf::Digests* systemDigests() { return nullptr; }

}  // namespace ppfcli
