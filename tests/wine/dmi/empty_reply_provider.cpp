// A provider that answers every request, the sizing ones too, with status 0 and no bytes. An
// empty reply's authenticator is the challenge itself, so every answer is authentic.
#include <cstring>

extern "C" __declspec(dllexport) int __cdecl _vemora2(unsigned char* challenge,
                                                      unsigned char* authenticator, int,
                                                      unsigned char*, int* count) {
    std::memcpy(authenticator, challenge, 8);
    *count = 0;
    return 0;
}
