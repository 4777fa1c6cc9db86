// A detector facade on the built data pack's face finder and alignment (and
// pupil network on request), for the tests that run the tracking core on
// real photos.  Callers skip first when no pack is built.
#ifndef ORVIX_TESTS_DETECTION_PACKDETECTOR_H
#define ORVIX_TESTS_DETECTION_PACKDETECTOR_H

#include <memory>
#include <string>

#include "DataPackSupport.h"
#include "detection/OrvixDetector.h"

namespace OrvixTest
{

inline std::unique_ptr<OrvixSDK::OrvixDetector> packDetector(bool refinePupils)
{
    const std::string pack = packDir();
    std::unique_ptr<OrvixSDK::OrvixDetector> detector(new OrvixSDK::OrvixDetector((pack + "nn/face-detector").c_str()));
    detector->setUseONN(1);
    detector->setRefinePupils(refinePupils);
    detector->loadFaceDetectorData((pack + "nn/face-detector").c_str());
    detector->loadAlignData((pack + "nn/alignment").c_str());
    if (refinePupils)
        detector->loadPupilNNModel((pack + "nn/pupils").c_str());
    return detector;
}

}  // namespace OrvixTest

#endif
