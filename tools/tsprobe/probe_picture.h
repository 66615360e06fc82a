// ProbePicture: what the camera worker would deliver for the probe's run, and the size of each
// received picture, both with the worker's own imaging code.
#pragma once

#include <tsgdiplus/gdiplus.h>

#include <string>
#include <vector>

// Starts GDI+ for its life. Not thread-safe.
class ProbePicture {
  public:
    ProbePicture();
    ~ProbePicture();
    ProbePicture(const ProbePicture&) = delete;
    ProbePicture& operator=(const ProbePicture&) = delete;

    // " size=<w>x<h>" for a JPEG the imaging layer decodes, " size=undecodable" otherwise.
    static std::string SizeField(const BYTE* image, DWORD length);

    // A received image: as in the worker, decoded into the current frame, or the status picture
    // for state 4 with the reader's error text when it does not decode.
    void Frame(const BYTE* image, DWORD length, DWORD errorCode);
    // A failed step (state 1 to 4, as the worker numbers them): the status picture.
    void Failure(LONG state, DWORD errorCode);
    // Writes the current picture (the state-0 picture if nothing happened) upright as a PNG.
    bool WritePng(const std::string& path, std::string* error);

  private:
    void ShowStatus(LONG state, DWORD errorCode);

    ULONG_PTR token_ = 0;
    GpBitmap* canvas_ = nullptr;
    std::vector<BYTE> current_;  // the frame as CopyFrame hands it out, empty for none
};
