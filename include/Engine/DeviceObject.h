// Device objects: everything that holds default-pool Direct3D resources.
//
// A device object joins the render device wrapper's list when it is constructed and leaves it when
// it is destroyed. Before a device reset the wrapper calls OnLostDevice of every object, first
// registered first; each object lets go of its default-pool resources then and re-creates them
// lazily on its next use, never at reset time. When the wrapper is given another device (or none)
// it calls OnDeviceChanged of every object while the old device still lives, so that nothing made
// on that device is used, or released, after it is gone. Main thread only.
#pragma once

class CDeviceObject
{
public:
    CDeviceObject();
    CDeviceObject(const CDeviceObject&) = delete;
    CDeviceObject& operator=(const CDeviceObject&) = delete;
    virtual ~CDeviceObject();

    // Releases every default-pool resource and forgets it, so that the next use creates it again.
    virtual void OnLostDevice() = 0;
    // Releases every resource made on the device that goes, managed ones too; the next use makes
    // them on the new device. Must not call the device. Without more to release than on device
    // loss, this is OnLostDevice.
    virtual void OnDeviceChanged() { OnLostDevice(); }
};
