// The product's stand-in picture on Wine's device: where its motion puts the shape, and that it
// lets its default-pool buffer go for a reset and draws again after it.
#include "TestPicture.h"

#include "Graphics/WineDeviceTest.h"

#include <gtest/gtest.h>

namespace
{

class TestPictureTest : public WineDeviceTest
{
protected:
    void SetUp() override
    {
        m_pRenderDevice.reset(new CWineRenderDevice(Width, Height));
        m_pDevice = m_pRenderDevice->Get();
        ASSERT_NE(m_pDevice, nullptr) << "no Direct3D 9 device";
    }
    // One frame of the picture at dTime over the background colour.
    void DrawFrame(CTestPicture& picture, double dTime)
    {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, TestPicture::BackgroundColor, 1.0f, 0);
        ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
        picture.Draw(CDeviceManager::GetInstance(), dTime, Width, Height);
        m_pDevice->EndScene();
    }
    // The pixel at a point of the 1024 x 768 frame.
    DWORD FramePixel(float x, float y)
    {
        return BackBufferPixel(UINT(x * Width / TestPicture::FrameWidth), UINT(y * Height / TestPicture::FrameHeight));
    }

    static const UINT Width = 256;
    static const UINT Height = 192;
};

const DWORD Shape = TestPicture::ShapeColor & 0xFFFFFF;
const DWORD Background = TestPicture::BackgroundColor & 0xFFFFFF;

TEST_F(TestPictureTest, ShapeIsWhereItsMotionPutsIt)
{
    CTestPicture picture;
    const double times[] = {0.0, 1.0, 3.0, 5.0, 7.0};
    for (double dTime : times)
    {
        SCOPED_TRACE(dTime);
        DrawFrame(picture, dTime);
        const float x = TestPicture::CentreX(dTime), y = TestPicture::CentreY, h = TestPicture::HalfSize;
        EXPECT_EQ(FramePixel(x, y), Shape);
        EXPECT_EQ(FramePixel(x, y - 1.5f * h), Shape) << "the fin";
        EXPECT_EQ(FramePixel(x - 2.0f * h, y), Background);
        EXPECT_EQ(FramePixel(x + 2.0f * h, y), Background);
    }
    // After a whole period the shape is back at its start.
    EXPECT_FLOAT_EQ(TestPicture::CentreX(7.0), TestPicture::CentreX(1.0));
}

TEST_F(TestPictureTest, LetsItsBufferGoForAResetAndDrawsAgain)
{
    CTestPicture picture;
    DrawFrame(picture, 1.0);
    ASSERT_TRUE(CDeviceManager::GetInstance()->Reset(Parameters())) << "a live default-pool buffer blocks the reset";
    DrawFrame(picture, 3.0);
    EXPECT_EQ(FramePixel(TestPicture::CentreX(3.0), TestPicture::CentreY), Shape);
}

} // namespace
