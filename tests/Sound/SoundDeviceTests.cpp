// The DirectSound device, its listener and the volume law: Wine's device, and forwarding devices
// for what Wine never answers.
#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Sound/ForwardingSound.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The tests start DirectSound through CTestSoundDevice or InitDirectSound and check the engine
// globals this leaves: the device, the primary buffer, the listener and its record. Where Wine
// would not give the wanted answer, a forwarding device stands in front of it, either put into
// g_pDS after start-up or slipped in at creation through the import slot of DirectSoundCreate8. A
// script handed to that device chooses its answers and counts requests. Device, slot and listener
// record belong to the whole process, so a test that replaces one must put it back before the
// device is torn down.
typedef HRESULT(WINAPI* TDirectSoundCreate8)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);
// Static because DirectSoundCreate8 has no parameter that could carry a script to its replacement.
// It is set only while a CForwardingDeviceCreation exists.
TSoundScript* s_pCreationScript = nullptr;
TDirectSoundCreate8 s_pfnRealCreate = nullptr;

// Has the signature and calling convention of DirectSoundCreate8, since the engine calls it
// through the same slot. A failed creation passes on the real error code with a null device, so
// nothing is wrapped around a missing device.
HRESULT WINAPI CreateForwardingDevice(LPCGUID pGuid, LPDIRECTSOUND8* ppDS, LPUNKNOWN pOuter)
{
    IDirectSound8* pInner = nullptr;
    // Goes through the saved address: the slot now points to this very function, and a call
    // through it would recurse without end.
    const HRESULT hr = s_pfnRealCreate(pGuid, &pInner, pOuter);
    *ppDS = SUCCEEDED(hr) ? new CForwardingDirectSound(pInner, s_pCreationScript) : nullptr;
    return hr;
}

// Import slots may lie in a read-only page, so the page is made writable for the one store and
// then gets its former protection back.
void SetImport(TDirectSoundCreate8* pSlot, TDirectSoundCreate8 pfn)
{
    DWORD dwOld = 0;
    VirtualProtect(pSlot, sizeof(*pSlot), PAGE_READWRITE, &dwOld);
    *pSlot = pfn;
    // VirtualProtect fails without a place for the old protection, so dwOld serves twice: its
    // value is passed as the new protection before the call overwrites it.
    VirtualProtect(pSlot, sizeof(*pSlot), dwOld, &dwOld);
}
}

// The program's import slot of DirectSoundCreate8, which the engine's call goes through.
extern "C" TDirectSoundCreate8 g_pfnImportedCreate asm("__imp__DirectSoundCreate8@12");

// The real address is saved before the slot is overwritten. Only one of these objects may exist at
// a time: a second would save CreateForwardingDevice as the real function, which would then call
// itself.
CForwardingDeviceCreation::CForwardingDeviceCreation(TSoundScript* pScript)
{
    s_pCreationScript = pScript;
    s_pfnRealCreate = g_pfnImportedCreate;
    SetImport(&g_pfnImportedCreate, CreateForwardingDevice);
}

CForwardingDeviceCreation::~CForwardingDeviceCreation()
{
    // The slot goes back first, so no creation can reach the replacement once its script is null.
    SetImport(&g_pfnImportedCreate, s_pfnRealCreate);
    s_pCreationScript = nullptr;
}

// The expected volumes follow 5000 * log10(percent / 100) in hundredths of a decibel: 10 gives
// -5000, 50 gives -1505, 2 gives -8495. At 1 percent the law reaches -10000, the value also used
// for silence, so 1 comes back as 0 and the round trip is exact only from 2 upwards in this table.
TEST(SoundVolumeLaw, BothWays)
{
    struct TCase
    {
        int iPercent;
        LONG lVolume;
        int iBack;
    } cases[] = {
        {0, -10000, 0}, {1, -10000, 0}, {2, -8495, 2}, {10, -5000, 10}, {50, -1505, 50}, {100, 0, 100},
        // Out of range: clamped, never NaN or a volume DirectSound refuses.
        {-5, -10000, 0}, {150, 0, 100},
    };
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.iPercent);
        EXPECT_EQ(test.lVolume, PercentToDirectSoundVolume(test.iPercent));
        EXPECT_EQ(test.iBack, DirectSoundVolumeToPercent(PercentToDirectSoundVolume(test.iPercent)));
    }
    // The way back clamps too: below -10000 is 0 percent, above 0 is 100.
    EXPECT_EQ(0, DirectSoundVolumeToPercent(-20000));
    EXPECT_EQ(100, DirectSoundVolumeToPercent(500));
}

// Wine's device as the shell would create it; its log names the devices and their limits.
TEST(SoundDevice, InitialisesOnWinesDevice)
{
    // Made before the device, so that the lines written during start-up count as new text.
    CLogWatch log;
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    EXPECT_NE(nullptr, g_pDS);
    EXPECT_NE(nullptr, g_pDSBPrimary);
    EXPECT_NE(nullptr, g_pDSListener);
    EXPECT_EQ(GetDirectSound(), g_pDS);
    EXPECT_EQ(sizeof(DS3DLISTENER), g_dsListenerParams.dwSize);
    const std::string strLog = log.GetNewText();
    for (const char* szLine : {" Sound device: Primary Sound Driver\n", " Sound device: Out: default\n",
                               " Device module: winemm.vxd\n", " Sound device parameters:\n",
                               "  supports sample rates from 100 Hz to 200000 Hz\n",
                               "The audio is played through stereo speakers.\n",
                               "The speakers are directed over an arc of 20 degrees.\n"})
        EXPECT_NE(std::string::npos, strLog.find(szLine)) << szLine;
    EXPECT_EQ(100u, g_dsCaps.dwMinSecondarySampleRate);

    WAVEFORMATEX wfx = {};
    ASSERT_EQ(S_OK, g_pDSBPrimary->GetFormat(&wfx, sizeof(wfx), nullptr));
    EXPECT_EQ(44100u, wfx.nSamplesPerSec);
    EXPECT_EQ(2, wfx.nChannels);
    EXPECT_EQ(16, wfx.wBitsPerSample);

    // Rolloff and distance factors reach the listener and its record.
    EXPECT_EQ(S_OK, SetDistanceFactor(2.0f));
    EXPECT_FLOAT_EQ(2.0f, GetDistanceFactor());
    EXPECT_EQ(S_OK, SetRolloffFactor(0.5f));
    EXPECT_FLOAT_EQ(0.5f, g_dsListenerParams.flRolloffFactor);

    // The primary mute and its restore on release.
    LONG lVolume = 0;
    ToggleMutePrimary();
    g_pDSBPrimary->GetVolume(&lVolume);
    EXPECT_EQ(DSBVOLUME_MIN, lVolume);
    ToggleMutePrimary();
    g_pDSBPrimary->GetVolume(&lVolume);
    // The second toggle must bring back the level kept in g_lPrimaryVolume, not simply full
    // volume.
    EXPECT_EQ(g_lPrimaryVolume, lVolume);

    device.Release();
    EXPECT_EQ(nullptr, g_pDS);
    EXPECT_EQ(nullptr, g_pDSBPrimary);
    EXPECT_EQ(nullptr, g_pDSListener);
    // The sum is 0: once the listener is gone the getter no longer gives the 2 set above, and the
    // setter fails instead of touching a null listener.
    EXPECT_EQ(-1.0f + 1.0f, GetDistanceFactor());
    EXPECT_EQ(E_FAIL, SetRolloffFactor(1.0f));
}

// The program's z axis points up, DirectSound's y axis does, so y and z change places on the way:
// position (1, 2, 3) is sent as (1, 3, 2).
TEST(SoundDevice, ListenerGetsDirectSoundAxes)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    ASSERT_EQ(S_OK, UpdateListener(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, 5, 6), D3DXVECTOR3(0, 1, 0),
                                   D3DXVECTOR3(0, 0, 1), 1.5f));
    // The global keeps the program's axes; only the values handed to DirectSound are swapped.
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), g_vListenerPosition);
    DS3DLISTENER sent = {};
    // DirectSound rejects the structure unless its size is filled in before the call.
    sent.dwSize = sizeof(sent);
    ASSERT_EQ(S_OK, g_pDSListener->GetAllParameters(&sent));
    EXPECT_FLOAT_EQ(1.0f, sent.vPosition.x);
    EXPECT_FLOAT_EQ(3.0f, sent.vPosition.y);
    EXPECT_FLOAT_EQ(2.0f, sent.vPosition.z);
    EXPECT_FLOAT_EQ(6.0f, sent.vVelocity.y);
    // Front (0, 1, 0) arrives as (0, 0, 1) and top (0, 0, 1) as (0, 1, 0), so this line and the
    // next would both fail without the swap.
    EXPECT_FLOAT_EQ(1.0f, sent.vOrientFront.z);
    EXPECT_FLOAT_EQ(1.0f, sent.vOrientTop.y);
    EXPECT_FLOAT_EQ(1.5f, sent.flDopplerFactor);
}

TEST(SoundDevice, SpeakerSentencesThroughAForwardingDevice)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    TSoundScript script;
    script.bOverrideSpeakers = true;
    IDirectSound8* pWine = g_pDS;
    CForwardingDirectSound forwarding(pWine, &script);
    g_pDS = &forwarding;
    struct TCase
    {
        // DSSPEAKER_COMBINED keeps the arrangement in the low bits and the arc in the high word,
        // so stereo at 5 degrees is one number holding both. An arc without a sentence, such as 7,
        // leaves the stereo sentence alone with its line break.
        DWORD dwConfig;
        const char* szSentence;
    } cases[] = {
        {DSSPEAKER_DIRECTOUT, "The audio is passed through directly, without being configured for speakers."},
        {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
        {DSSPEAKER_MONO, "The audio is played through a single speaker."},
        {DSSPEAKER_QUAD, "The audio is played through quadraphonic speakers."},
        {DSSPEAKER_SURROUND, "The audio is played through surround speakers."},
        {DSSPEAKER_5POINT1, "The audio is played through a speaker arrangement of five surround speakers with a subwoofer."},
        {DSSPEAKER_7POINT1, "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
        {8, "unknown speaker config"},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 5),
         "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 5 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 10),
         "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 10 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 180),
         "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 180 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 7), "The audio is played through stereo speakers.\n"},
    };
    for (const TCase& test : cases)
    {
        script.dwSpeakerConfig = test.dwConfig;
        EXPECT_EQ(test.szSentence, GetSoundDeviceSpeakerConfig()) << test.dwConfig;
    }
    // Must come before the test ends: the device would otherwise be torn down through a pointer to
    // a stack object that is already destroyed.
    g_pDS = pWine;
    forwarding.AddRef();  // the stack object is not deleted by its last release
}

TEST(SoundDevice, APrimaryBufferRefusingVolumeControlIsMadeWithout)
{
    TSoundScript script;
    script.bRefusePrimaryVolume = true;
    // Locals go in reverse order, so the device declared below is torn down while the slot is
    // still replaced and the script still exists.
    CForwardingDeviceCreation creation(&script);
    CLogWatch log;
    CTestSoundDevice device;
    EXPECT_EQ(S_OK, device.GetResult());
    // The first request asks for volume control and is refused; the second leaves it out and
    // succeeds.
    EXPECT_EQ(2, script.iPrimaryRequests);
    EXPECT_EQ(1, log.Count("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned DSERR_CONTROLUNAVAIL\n"));
    ASSERT_NE(nullptr, g_pDSBPrimary);
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    g_pDSBPrimary->GetCaps(&caps);
    // The fallback may give up only the volume flag: DirectSound hands out a listener only from a
    // primary buffer with 3-D control.
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRL3D);
    EXPECT_NE(nullptr, g_pDSListener);
}

// A first initialisation that failed half-way leaves its device; the second starts afresh and the
// first device is released, not leaked.
TEST(SoundDevice, ASecondInitialisationReleasesWhatTheFirstLeft)
{
    IDirectSound8* pFirst = nullptr;
    {
        // The inner scope restores the import slot at its end, so the second initialisation gets
        // Wine's plain device.
        TSoundScript script;
        script.bRefusePrimary = true;
        CForwardingDeviceCreation creation(&script);
        CLogWatch log;
        HWND hWnd = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        // Called directly, with no CTestSoundDevice around it, so that the half-built device stays
        // behind in g_pDS.
        EXPECT_EQ(DSERR_CONTROLUNAVAIL, InitDirectSound(hWnd));
        DestroyWindow(hWnd);
        EXPECT_EQ(1, log.Count("  InitDirectSound error: CreateSoundBuffer returned DSERR_CONTROLUNAVAIL\n"));
        pFirst = g_pDS;
        ASSERT_NE(nullptr, pFirst);
        // The extra reference keeps the first device's memory in use. Its address therefore cannot
        // be given to the second device, which makes the comparison below meaningful.
        pFirst->AddRef();
    }
    CTestSoundDevice device;
    EXPECT_EQ(S_OK, device.GetResult());
    EXPECT_NE(pFirst, g_pDS);
    // Only this test's reference is left on the first device.
    EXPECT_EQ(0u, pFirst->Release());
}

TEST(SoundDevice, FreeAfterAFailedInitialisationReleasesWhatExists)
{
    // Clears whatever is there, so that the second call, the one checked, finds nothing to release
    // and still succeeds.
    FreeDirectSound();
    CLogWatch log;
    EXPECT_EQ(S_OK, FreeDirectSound());
    EXPECT_EQ(0, log.Count(" Release g_pDS\n"));
    EXPECT_EQ("unknown speaker config", GetSoundDeviceSpeakerConfig());
    EXPECT_EQ(E_FAIL, UpdateListener(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0),
                                     D3DXVECTOR3(0, 0, 1), 1.0f));
    // The position is stored even though the call failed for want of a listener.
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), g_vListenerPosition);
}

// Run as SoundNoDeviceTests under an ALSA configuration without any device.
TEST(NoSoundDevice, CreationFailsAndLaterOperationsFailWithoutADevice)
{
    // With a sound device present the creation would succeed, so an ordinary run skips the test.
    // Only the variable's presence counts, not its value.
    if (!std::getenv("MARIVELO_ALSA_CONFIG"))
        GTEST_SKIP() << "runs as SoundNoDeviceTests";
    CLogWatch log;
    CTestSoundDevice device;
    EXPECT_EQ(E_INVALIDARG, device.GetResult());
    EXPECT_EQ(1, log.Count("  InitDirectSound error: DirectSoundCreate8 returned E_INVALIDARG\n")) << log.GetNewText();
    EXPECT_EQ(nullptr, g_pDS);
    SoundObject sound;
    // The missing device shows first at creation, with one logged line; the calls after it must
    // cope with a sound that has no buffer.
    EXPECT_EQ(E_FAIL, sound.Create(102));
    EXPECT_EQ(1, log.Count("  SoundObject error: No DirectSound interface\n"));
    EXPECT_EQ(E_FAIL, sound.PlayBuffer(false));
    EXPECT_FALSE(sound.IsPlaying());
    EXPECT_EQ(0, sound.GetVolume());
}
