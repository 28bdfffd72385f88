// Protocol Buffers input over a file of the storage layer, so that a scene pack is parsed straight
// from wherever the storage finds it (resources, a folder, a pack file).
#pragma once

#include "Engine/Storage.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>

namespace ScenePack
{
class Scene;
}

class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream
{
public:
    // The file is not owned: the caller closes it through its storage after the stream is gone.
    explicit StorageFileInputStream(Storage::IStorageFile* pFile);
    ~StorageFileInputStream() override;
    StorageFileInputStream(const StorageFileInputStream&) = delete;
    StorageFileInputStream& operator=(const StorageFileInputStream&) = delete;

    bool Next(const void** ppData, int* pSize) override;
    void BackUp(int iCount) override;
    bool Skip(int iCount) override;
    int64_t ByteCount() const override;

    static const int BufferSize = 10485760;

private:
    Storage::IStorageFile* m_pFile;
    char* m_pBuffer;
    int m_iByteCount = 0;
    int m_iRemaining;
};

// The largest pack that is parsed: 640 MiB.
const int ScenePackBytesLimit = 671088640;

// Parses a whole pack, the file read from its start, into scene (cleared first). False on
// malformed data, on data left unread after a stop (a zero or end-group tag), on a pack beyond
// ScenePackBytesLimit, on a missing required field and when memory runs out; scene then holds
// what was read.
bool ParseScenePack(Storage::IStorageFile* pFile, ScenePack::Scene& scene);
