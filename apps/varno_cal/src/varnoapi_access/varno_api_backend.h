#pragma once

// Chooses which driver library file is loaded: the local chassis library or
// the network one.
class VarnoApiBackend {
public:
    virtual ~VarnoApiBackend() = default;
    // The loaded revision (1 to 6), 0 when the library failed to load.
    virtual int load() = 0;
    virtual void unload() = 0;
    virtual const char* errConstToStr(int status) = 0;
};

// Boards in the local PXI chassis.
class VarnoBackend : public VarnoApiBackend {
public:
    int load() override;
    void unload() override;
    const char* errConstToStr(int status) override;
};

// Boards in network chassis.
class RivedozBackend : public VarnoApiBackend {
public:
    int load() override;
    void unload() override;
    const char* errConstToStr(int status) override;
};
