// Octree culling of 4,096 static boxes against testing every box with the same 8-corner test, and
// PerlinNoise3 against the plain algorithm with std::floor. An argument gives the rounds (the
// ctest form runs a few).
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Mesh.h"
#include "Engine/OctreeManager.h"
#include "Engine/PerlinNoise.h"
#include "Engine/Scene.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
double Now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// The plain test: every box, 8 corners against the 6 planes, stopping at a rejecting plane.
int CullEveryBox(const std::vector<TStaticObject*>& records)
{
    const D3DXPLANE* pPlanes = Camera::GetCurrentFrustumPlanes();
    int iCulled = 0;
    for (const TStaticObject* pRecord : records)
    {
        D3DXVECTOR3 c[8];
        const D3DXVECTOR3 &lo = pRecord->min, &hi = pRecord->max;
        for (int k = 0; k < 8; ++k)
            c[k] = D3DXVECTOR3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
        bool bOut = false;
        for (int p = 0; p < 6 && !bOut; ++p)
            bOut = std::none_of(c, c + 8, [&](const D3DXVECTOR3& v) { return PlaneDotCoord(pPlanes[p], v) > 0.0f; });
        pRecord->pObject->SetCulled(bOut);
        iCulled += bOut;
    }
    return iCulled;
}

// Seconds a round of a and of b: the least of five batches of a fifth of the rounds each (at
// least one), the batches of a and b taken in turn. The machine is shared; the least disturbed
// batch tells the cost.
template <class A, class B>
void TimeInTurn(int iRounds, A a, B b, double* pA, double* pB)
{
    const int iBatch = std::max(1, iRounds / 5);
    *pA = *pB = 1e30;
    for (int k = 0; k < 5; ++k)
    {
        double t0 = Now();
        for (int r = 0; r < iBatch; ++r)
            a();
        *pA = std::min(*pA, (Now() - t0) / iBatch);
        t0 = Now();
        for (int r = 0; r < iBatch; ++r)
            b();
        *pB = std::min(*pB, (Now() - t0) / iBatch);
    }
}

float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float PlainNoise(float x, float y, float z)
{
    const int* p = GetPerlinPermutation();
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int X = int(fx) & 255, Y = int(fy) & 255, Z = int(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    auto grad = [](int hash, float gx, float gy, float gz) {
        const int h = hash & 15;
        const float u = h < 8 ? gx : gy, v = h < 4 ? gy : (h == 12 || h == 14 ? gx : gz);
        return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
    };
    auto lerp = [](float t, float a, float b) { return a + t * (b - a); };
    const float u = Fade(x), v = Fade(y), w = Fade(z);
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z, B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return lerp(w, lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                        lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
                lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
                     lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
}
}  // namespace

int main(int argc, char** argv)
{
    const int iRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    {
        Scene scene(&device);
        // 16 x 16 x 16 boxes over [0, 1600]^3.
        const TGrid grid = MakeGrid(1, 0.0f, 0.0f, 60.0f, 0.0f);
        for (int i = 0; i < 4096; ++i)
        {
            GeomObject* pObject = new GeomObject("Box" + std::to_string(i));
            pObject->AddMesh(new Mesh(MakeGridMessage(grid), nullptr, pObject, 0, false));
            D3DXMATRIX place;
            D3DXMatrixTranslation(&place, float(i % 16) * 100.0f, float(i / 16 % 16) * 100.0f, float(i / 256) * 100.0f);
            pObject->SetLocalMatrix(place);
            scene.AddObject(pObject);
        }
        Camera* pCamera = new Camera("Eye");
        pCamera->SetFarPlane(100000.0f);
        scene.AddObject(pCamera);
        const struct
        {
            const char* szView;
            D3DXVECTOR3 eye, at;
        } views[] = {{"all", {800, 800, 20000}, {800, 800, 800}},
                     // From the middle of the grid along +x: the half behind and the sides of the
                     // half ahead are out, about three quarters of the boxes.
                     {"a quarter", {750, 780, 750}, {1600, 780, 750}},
                     {"none", {800, 800, 20000}, {800, 800, 40000}}};
        const struct
        {
            int mode, depth;
        } builds[] = {{2, 6}, {1, 4}};
        std::printf("Octree Cull of 4096 boxes, %d rounds (time ratio octree / every box)\n", iRounds);
        for (const auto& b : builds)
        {
            scene.BuildOctree(b.depth, b.mode);
            COctreeManager* pOctree = scene.GetOctreeManager();
            for (const auto& v : views)
            {
                D3DXMATRIX view, world;
                const D3DXVECTOR3 up(0, 1, 0);
                D3DXMatrixLookAtRH(&view, &v.eye, &v.at, &up);
                D3DXMatrixInverse(&world, nullptr, &view);
                pCamera->SetLocalMatrix(world);
                scene.GetRoot()->UpdateHierarchy();
                pCamera->Apply(&device);
                int iPlainCulled = 0;
                double dOctree, dPlain;
                TimeInTurn(
                    iRounds, [&] { pOctree->Cull(); },
                    [&] { iPlainCulled = CullEveryBox(pOctree->GetStaticObjects()); }, &dOctree, &dPlain);
                pOctree->Cull();
                const int iOctreeCulled = pOctree->CountCulled();
                std::printf("  mode %d depth %d, camera sees %-9s: octree %8.2f us, every box %8.2f us, ratio %.3f, "
                            "culled %d / %d\n",
                            b.mode, b.depth, v.szView, dOctree * 1e6, dPlain * 1e6, dOctree / dPlain, iOctreeCulled,
                            iPlainCulled);
            }
        }
    }
    volatile float sink = 0.0f;
    float fLargest = 0.0f;
    for (int i = 0; i < 20000; ++i)
    {
        const float x = float(i) * 0.0137f - 100.0f, y = float(i % 89) * 0.71f - 30.0f, z = float(i % 53) * 0.29f;
        fLargest = std::max(fLargest, std::fabs(PerlinNoise3(x, y, z) - PlainNoise(x, y, z)));
    }
    // A round is the next 1,000 samples along a path through negative and positive cells. No
    // sample comes twice: a path repeated round after round would teach the processor the
    // branches of the plain form's gradients.
    const int iSamples = 1000;
    auto samples = [&](float (*noise)(float, float, float), int* pNext) {
        for (int i = 0; i < iSamples; ++i, ++*pNext)
            sink = sink + noise(float(*pNext) * 0.0137f - 7.0f, float(*pNext % 89) * 0.71f, float(*pNext % 53) * 0.29f);
    };
    int iFastNext = 0, iPlainNext = 0;
    double dFast, dPlain;
    TimeInTurn(
        iRounds, [&] { samples(PerlinNoise3, &iFastNext); }, [&] { samples(PlainNoise, &iPlainNext); }, &dFast,
        &dPlain);
    std::printf("PerlinNoise3 %d rounds of %d samples: %.2f ns a sample, std::floor form %.2f ns, ratio %.3f, "
                "largest difference %g\n",
                iRounds, iSamples, dFast * 1e9 / iSamples, dPlain * 1e9 / iSamples, dFast / dPlain, double(fLargest));
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
    return 0;
}
