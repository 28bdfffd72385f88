// The extra utilities' material helpers. They are declared with the other extra utilities but
// live here, above the foundation, because they need the material.
#include "Engine/ExtraUtils.h"

#include "Engine/Material.h"

Material* CreateBlankMaterial()
{
    Material* pMaterial = new Material();
    pMaterial->SetD3DMaterial(D3DMATERIAL9{});
    return pMaterial;
}

void SetD3DMaterial(Material* pMaterial, const D3DMATERIAL9& d3dMaterial)
{
    if (pMaterial)
        pMaterial->SetD3DMaterial(d3dMaterial);
}
