// Records the Direct3D 9 device calls a stretch of the program makes on Wine's device and replays
// them raw: the entry points of the device and of its resources, patched in place in Wine's d3d9
// (every object of the process), note the states, transforms, shaders and their constants,
// textures, streams, draws (UP draws with their vertex and index bytes), clears, targets and
// scenes, vertex and index buffer locks, texture and surface locks (each with the bytes written
// before its Unlock), and occlusion queries: their creation, issues and waits (a polling loop is
// one wait; the replay polls until its own answer, as the program does). The replay calls the
// original entry points with the same objects, so it must run while they live; queries created
// while recording are replaced by the replay's own. Benchmarks only; main thread only.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

namespace DeviceCallRecorder
{
// Patches the entry points once; later calls do nothing.
bool Install(IDirect3DDevice9* pDevice);
// Recording runs between Start and Stop; Start forgets the previous recording.
void Start();
void Stop();
// The recorded calls, once, through the original entry points; bSkipRepeats leaves out the
// settings that repeat a value (see RepeatsByKind): what a frame would cost with a cache for them.
void Replay(bool bSkipRepeats = false);
// Releases the queries the replays made (before the device goes).
void ReleaseReplayObjects();

struct TKindCount
{
    std::string strKind;
    unsigned uCount;
};
// Calls recorded by kind, most frequent first.
std::vector<TKindCount> CountsByKind();
// Settings (states, transforms, textures, streams, shaders, material) that give a slot the value
// the recording last gave it, by kind: what a cache could have spared (the first setting of a
// slot in the recording is never counted, whatever the device held before).
std::vector<TKindCount> RepeatsByKind();
unsigned CallCount();
// Bytes kept for replay (matrices, constants, UP data, locked bytes).
size_t RecordedBytes();
} // namespace DeviceCallRecorder
