// Started by the thread tests: a program that ends while its Ogg streams play, as the renderer
// may when it is closed during music. Its static and local streams are destroyed on the way out
// with their workers mid-fill; it must return 0 promptly.
#include "Engine/SoundDevice.h"
#include "Engine/SoundOggStream.h"

#include <windows.h>

#include <memory>

namespace
{
COggStream g_staticStream;
}

int main()
{
    HWND hWnd = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(InitDirectSound(hWnd)))
        return 2;
    std::unique_ptr<COggStream> streams[3];
    for (auto& pStream : streams)
    {
        pStream.reset(new COggStream);
        if (!pStream->Init() || !pStream->Open(104, "") || !pStream->Play(true))
            return 3;
    }
    if (!g_staticStream.Init() || !g_staticStream.Open(102, "") || !g_staticStream.Play(true))
        return 4;
    Sleep(300);
    // The device stays: the static stream's buffer is released after main.
    return 0;
}
