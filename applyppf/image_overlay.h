// An image as a run of several patches leaves it, without writing it: reads
// go to the image, with the bytes written to the overlay laid over them.
// Validating each patch against what the ones before it leave, and telling
// whether the image holds the whole run already, both read through it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ppf/ppf_file.h"

namespace applyppf {

class ImageOverlay : public ppf::File {
public:
    explicit ImageOverlay(ppf::File& image) : image_(image) {}

    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override;
    bool writeAt(uint64_t offset, const void* buffer, size_t count, std::string& error) override;
    bool size(uint64_t& bytes, std::string& error) override;

    // Whether the image holds every byte written to the overlay; `difference`
    // names the first offset where it does not.
    bool imageHoldsWrites(bool& holds, uint64_t& difference, std::string& error);

private:
    ppf::File& image_;
    // Written bytes by their offset; the pieces never overlap.
    std::map<uint64_t, std::vector<uint8_t>> pieces_;
};

}  // namespace applyppf
