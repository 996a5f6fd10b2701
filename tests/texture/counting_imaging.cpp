// The objects are built from the interfaces' C function tables, filled by name: only the calls
// the texture path makes have an implementation, every other slot ends the test program.
#define CINTERFACE
#include "tests/texture/counting_imaging.h"

#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testhost/import_patch.h"
#include "tests/fault/fault_plan.h"
#include "tests/texture/trap_table.h"

namespace fake {
namespace {

// Counts Counted objects between construction and destruction. LiveImagingObjects reads it, and
// the static factory is never included.
std::atomic<long> g_live{0};

// Every object: its table first, then its count.
template <class Interface> struct Counted : Interface {
    // The creator holds the first reference, so a new object starts at 1 and is deleted by the
    // Release that brings it to 0.
    long references = 1;
    Counted() { ++g_live; }
    ~Counted() { --g_live; }
};

// The cast works because each object is created as Object, and Object derives first from the C
// interface struct, so the interface pointer is the object's address.
template <class Object, class Interface> ULONG STDMETHODCALLTYPE AddRefOf(Interface* self) {
    return static_cast<ULONG>(++static_cast<Object*>(self)->references);
}

template <class Object, class Interface> ULONG STDMETHODCALLTYPE ReleaseOf(Interface* self) {
    auto* object = static_cast<Object*>(self);
    // A Release on a count already at zero means an earlier Release deleted the object, so the
    // test is ended instead of decrementing further.
    if (object->references <= 0) {
        Unexpected(); // released more often than referenced
    }
    const long left = --object->references;
    if (left == 0) {
        faults::Uncounted own;
        delete object;
    }
    return static_cast<ULONG>(left);
}

struct Bitmap : Counted<IWICBitmap> {
    UINT width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // 4 bytes each, rows width x 4 apart
};

struct Scaler : Counted<IWICBitmapScaler> {
    Bitmap* source = nullptr;
    UINT width = 0, height = 0;
    // Source is null when Initialize never succeeded. Otherwise this gives back the reference
    // Initialize took.
    ~Scaler() {
        if (source != nullptr) {
            source->lpVtbl->Release(source);
        }
    }
};

struct Lock : Counted<IWICBitmapLock> {
    Bitmap* bitmap = nullptr;
    // Gives back the bitmap reference that BitmapLock took, so a locked bitmap outlives its lock.
    ~Lock() { bitmap->lpVtbl->Release(bitmap); }
};

HRESULT STDMETHODCALLTYPE LockGetStride(IWICBitmapLock* self, UINT* stride) {
    if (faults::Fail("IWICBitmapLock::GetStride")) {
        return E_OUTOFMEMORY;
    }
    *stride = static_cast<Lock*>(self)->bitmap->width * 4;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LockGetDataPointer(IWICBitmapLock* self, UINT* size, BYTE** data) {
    if (faults::Fail("IWICBitmapLock::GetDataPointer")) {
        return E_OUTOFMEMORY;
    }
    Bitmap* bitmap = static_cast<Lock*>(self)->bitmap;
    *size = static_cast<UINT>(bitmap->pixels.size());
    *data = bitmap->pixels.data();
    return S_OK;
}

IWICBitmapLockVtbl MakeLockTable() {
    IWICBitmapLockVtbl table;
    FillWithTraps(&table);
    table.AddRef = &AddRefOf<Lock, IWICBitmapLock>;
    table.Release = &ReleaseOf<Lock, IWICBitmapLock>;
    table.GetStride = &LockGetStride;
    table.GetDataPointer = &LockGetDataPointer;
    return table;
}
// Each table is built once at static initialization and shared by all objects of its kind.
// AsBitmap and CreateBitmapFromSource tell the kinds apart by comparing lpVtbl with these
// addresses.
const IWICBitmapLockVtbl kLockTable = MakeLockTable();

HRESULT STDMETHODCALLTYPE BitmapLock(IWICBitmap* self, const WICRect*, DWORD,
                                     IWICBitmapLock** out) {
    // The fault is asked before anything is allocated, so a failed call creates no object and
    // leaves *out as it was.
    if (faults::Fail("IWICBitmap::Lock")) {
        return E_OUTOFMEMORY;
    }
    faults::Uncounted own;
    auto* lock = new Lock;
    lock->lpVtbl = const_cast<IWICBitmapLockVtbl*>(&kLockTable);
    lock->bitmap = static_cast<Bitmap*>(self);
    // The rectangle and flags are ignored, so every lock covers the whole bitmap.
    self->lpVtbl->AddRef(self);
    *out = lock;
    return S_OK;
}

IWICBitmapVtbl MakeBitmapTable() {
    IWICBitmapVtbl table;
    FillWithTraps(&table);
    table.AddRef = &AddRefOf<Bitmap, IWICBitmap>;
    table.Release = &ReleaseOf<Bitmap, IWICBitmap>;
    table.Lock = &BitmapLock;
    return table;
}
const IWICBitmapVtbl kBitmapTable = MakeBitmapTable();

Bitmap* NewBitmap(UINT width, UINT height) {
    faults::Uncounted own;
    auto* bitmap = new Bitmap;
    bitmap->lpVtbl = const_cast<IWICBitmapVtbl*>(&kBitmapTable);
    bitmap->width = width;
    bitmap->height = height;
    // The product is widened to size_t before the multiplication, so 2 by 3 pixels gives 24 bytes
    // without 32-bit wrap.
    bitmap->pixels.resize(std::size_t{width} * height * 4);
    return bitmap;
}

// Only the factory's own bitmaps are sources here; anything else ends the test.
Bitmap* AsBitmap(IWICBitmapSource* source) {
    auto* bitmap = reinterpret_cast<Bitmap*>(source);
    if (source == nullptr || bitmap->lpVtbl != &kBitmapTable) {
        Unexpected();
    }
    return bitmap;
}

HRESULT STDMETHODCALLTYPE ScalerInitialize(IWICBitmapScaler* self, IWICBitmapSource* source,
                                           UINT width, UINT height, WICBitmapInterpolationMode) {
    if (faults::Fail("IWICBitmapScaler::Initialize")) {
        return E_OUTOFMEMORY;
    }
    auto* scaler = static_cast<Scaler*>(self);
    // A second Initialize, or a zero target extent, fails before the source is checked or
    // referenced.
    if (scaler->source != nullptr || width == 0 || height == 0) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    scaler->source = AsBitmap(source);
    scaler->source->lpVtbl->AddRef(scaler->source);
    scaler->width = width;
    scaler->height = height;
    return S_OK;
}

IWICBitmapScalerVtbl MakeScalerTable() {
    IWICBitmapScalerVtbl table;
    FillWithTraps(&table);
    table.AddRef = &AddRefOf<Scaler, IWICBitmapScaler>;
    table.Release = &ReleaseOf<Scaler, IWICBitmapScaler>;
    table.Initialize = &ScalerInitialize;
    return table;
}
const IWICBitmapScalerVtbl kScalerTable = MakeScalerTable();

// The factory lives for the whole program; its references are not counted.
ULONG STDMETHODCALLTYPE FactoryAddRef(IWICImagingFactory*) {
    // The factory is a static object and is never freed, so AddRef and Release just return fixed
    // values.
    return 2;
}
ULONG STDMETHODCALLTYPE FactoryRelease(IWICImagingFactory*) {
    return 1;
}

HRESULT STDMETHODCALLTYPE FactoryCreateBitmapFromMemory(IWICImagingFactory*, UINT width,
                                                        UINT height, REFWICPixelFormatGUID,
                                                        UINT stride, UINT size, BYTE* pixels,
                                                        IWICBitmap** out) {
    if (faults::Fail("IWICImagingFactory::CreateBitmapFromMemory")) {
        return E_OUTOFMEMORY;
    }
    // The last row starts at stride*(height-1) and needs width*4 bytes, computed in 64 bits. For
    // example, width 4, height 2 and stride 16 need 16+16 = 32 bytes.
    if (std::uint64_t{stride} * (height - 1) + std::uint64_t{width} * 4 > size) {
        return E_INVALIDARG;
    }
    Bitmap* bitmap = NewBitmap(width, height);
    // Each source row is copied without any padding beyond width*4, so the new bitmap's rows are
    // packed.
    for (UINT y = 0; y < height; ++y) {
        std::copy_n(pixels + std::size_t{y} * stride, std::size_t{width} * 4,
                    bitmap->pixels.data() + std::size_t{y} * width * 4);
    }
    *out = bitmap;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FactoryCreateBitmapScaler(IWICImagingFactory*, IWICBitmapScaler** out) {
    if (faults::Fail("IWICImagingFactory::CreateBitmapScaler")) {
        return E_OUTOFMEMORY;
    }
    faults::Uncounted own;
    auto* scaler = new Scaler;
    scaler->lpVtbl = const_cast<IWICBitmapScalerVtbl*>(&kScalerTable);
    *out = scaler;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FactoryCreateBitmapFromSource(IWICImagingFactory*,
                                                        IWICBitmapSource* source,
                                                        WICBitmapCreateCacheOption,
                                                        IWICBitmap** out) {
    if (faults::Fail("IWICImagingFactory::CreateBitmapFromSource")) {
        return E_OUTOFMEMORY;
    }
    auto* scaler = reinterpret_cast<Scaler*>(source);
    // Only an initialized scaler from this factory is accepted as a source. Anything else ends the
    // test.
    if (source == nullptr || scaler->lpVtbl != &kScalerTable || scaler->source == nullptr) {
        Unexpected();
    }
    const Bitmap& from = *scaler->source;
    Bitmap* bitmap = NewBitmap(scaler->width, scaler->height);
    for (UINT y = 0; y < bitmap->height; ++y) {
        // Nearest sample by flooring y*from.height/height. When shrinking 4 rows to 2, row 0 reads
        // row 0 and row 1 reads row 2. The 64-bit product keeps large extents from wrapping.
        const UINT sy = static_cast<UINT>(std::uint64_t{y} * from.height / bitmap->height);
        for (UINT x = 0; x < bitmap->width; ++x) {
            const UINT sx = static_cast<UINT>(std::uint64_t{x} * from.width / bitmap->width);
            std::copy_n(&from.pixels[(std::size_t{sy} * from.width + sx) * 4], 4,
                        &bitmap->pixels[(std::size_t{y} * bitmap->width + x) * 4]);
        }
    }
    *out = bitmap;
    return S_OK;
}

IWICImagingFactoryVtbl MakeFactoryTable() {
    IWICImagingFactoryVtbl table;
    FillWithTraps(&table);
    table.AddRef = &FactoryAddRef;
    table.Release = &FactoryRelease;
    table.CreateBitmapFromMemory = &FactoryCreateBitmapFromMemory;
    table.CreateBitmapScaler = &FactoryCreateBitmapScaler;
    table.CreateBitmapFromSource = &FactoryCreateBitmapFromSource;
    return table;
}
const IWICImagingFactoryVtbl kFactoryTable = MakeFactoryTable();
IWICImagingFactory g_factory{const_cast<IWICImagingFactoryVtbl*>(&kFactoryTable)};

// The class, outer object, context and interface are all ignored. Every caller gets the same
// static factory.
HRESULT WINAPI CreateCountingFactory(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    *out = &g_factory;
    return S_OK;
}

} // namespace

void UseCountingImaging(HMODULE module) {
    testhost::ReplaceImport(module, "ole32.dll", "CoCreateInstance",
                            reinterpret_cast<void*>(&CreateCountingFactory));
}

long LiveImagingObjects() {
    return g_live.load();
}

} // namespace fake
