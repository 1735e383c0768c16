// PNG decoding with the Windows Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include "image.h"

namespace qv::tray {
namespace {

// Holds one COM interface pointer and releases it at scope end; out() gives the address that
// creation calls fill.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() { return p; }
};

}  // namespace

// Returns RGBA pixels, or nothing for empty input or for a failure at any step.
std::optional<Image> decodePNG(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    // COM may already be initialised on this thread (single- or multi-threaded); either is fine.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // SUCCEEDED also covers S_FALSE (already initialised in the same mode), which needs a matching
    // CoUninitialize too; a mode clash fails and is left alone.
    struct Uninit {
        bool on;
        ~Uninit() {
            if (on) CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};

    std::optional<Image> result;
    {
        Com<IWICImagingFactory> factory;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()))))
            return std::nullopt;
        Com<IWICStream> stream;
        if (FAILED(factory->CreateStream(stream.out()))) return std::nullopt;
        // The stream reads the string's bytes in place, so bytes must stay alive while decoding;
        // the const_cast only satisfies the API's signature.
        if (FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                                static_cast<DWORD>(bytes.size()))))
            return std::nullopt;
        Com<IWICBitmapDecoder> decoder;
        if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out()))) return std::nullopt;
        if (FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand))) return std::nullopt;
        Com<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
        Com<IWICFormatConverter> conv;
        if (FAILED(factory->CreateFormatConverter(conv.out()))) return std::nullopt;
        // Converts whatever pixel layout the PNG has into 32-bit RGBA with premultiplied alpha.
        if (FAILED(conv->Initialize(frame.p, GUID_WICPixelFormat32bppPRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom)))
            return std::nullopt;
        UINT w = 0, h = 0;
        // Capping each side at 16384 bounds the buffer at 16384 × 16384 × 4 bytes (1 GiB) and
        // keeps the row stride w*4 within a UINT.
        if (FAILED(conv->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) return std::nullopt;
        Image img;
        img.w = static_cast<int32_t>(w);
        img.h = static_cast<int32_t>(h);
        img.rgba.resize(static_cast<size_t>(w) * h * 4);
        // The stride is w*4 bytes per row; for example, a 200×200 image fills 160000 bytes.
        if (FAILED(conv->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.rgba.size()), img.rgba.data())))
            return std::nullopt;
        result = std::move(img);
    }
    return result;
}

}  // namespace qv::tray
