// Water surface in the effect-framework format: a scrolled normal map reflecting the sky cube.
// Kept with the library for authors; the program reads effect documents, not this file.
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4x4 World : WORLD;
float4 EyePosition;
float4 WaveScroll = float4(0.02, 0.01, -0.015, 0.025);
float Time : TIME;

texture WaveTexture;
texture SkyTexture;

sampler WaveSampler = sampler_state
{
    Texture = <WaveTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

samplerCUBE SkySampler = sampler_state
{
    Texture = <SkyTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
};

struct VS_OUTPUT
{
    float4 position : POSITION;
    float2 wave0 : TEXCOORD0;
    float2 wave1 : TEXCOORD1;
    float3 toEye : TEXCOORD2;
};

VS_OUTPUT WaterVS(float3 position : POSITION, float2 texCoord : TEXCOORD0)
{
    VS_OUTPUT output;
    output.position = mul(float4(position, 1.0), WorldViewProjection);
    output.wave0 = texCoord + WaveScroll.xy * Time;
    output.wave1 = texCoord * 2.0 + WaveScroll.zw * Time;
    output.toEye = EyePosition.xyz - mul(float4(position, 1.0), World).xyz;
    return output;
}

float4 WaterPS(VS_OUTPUT input) : COLOR
{
    float3 normal = normalize(tex2D(WaveSampler, input.wave0).xyz + tex2D(WaveSampler, input.wave1).xyz - 1.0);
    float3 toEye = normalize(input.toEye);
    float3 reflected = reflect(-toEye, normal.xzy);
    float fresnel = pow(1.0 - saturate(dot(toEye, normal.xzy)), 4.0);
    return float4(texCUBE(SkySampler, reflected).rgb, 0.3 + 0.7 * fresnel);
}

technique main
{
    pass P0
    {
        AlphaBlendEnable = true;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        VertexShader = compile vs_1_1 WaterVS();
        PixelShader = compile ps_2_0 WaterPS();
    }
}
