// The recording device made the render device's device for one test, with every stage's colour
// and alpha operation, texture coordinate index and transform flags set away from the values a
// pass writes, so that each write the pass makes shows as a device call.
#pragma once

#include <gtest/gtest.h>

#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"

class EffectDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager->SetDevice(&m_device);
        for (DWORD dwStage = 0; dwStage < 8; ++dwStage)
        {
            m_pManager->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_MODULATE);
            m_pManager->SetTextureStageState(dwStage, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            m_pManager->SetTextureStageState(dwStage, D3DTSS_TEXCOORDINDEX, (dwStage + 1) % 8);
            m_pManager->SetTextureStageState(dwStage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        }
        m_device.ClearCounts();
    }
    void TearDown() override { m_pManager->SetDevice(nullptr); }

    DWORD Stage(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type) const { return m_device.m_textureStates[dwStage][type]; }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};
