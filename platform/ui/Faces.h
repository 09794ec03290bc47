#pragma once

#include <memory>

#include "platform/runtime/Object.h"
#include "platform/ui/Image.h"

// The runtime faces of models (Ui.h). Internal to the layer.
namespace platform::ui {

class View;

class ViewFace : public runtime::Object {
  public:
    ViewFace(runtime::ClassRef cls, std::shared_ptr<View> model)
        : Object(std::move(cls)), model(std::move(model)) {}
    const std::shared_ptr<View> model;
};

class ImageFace : public runtime::Object {
  public:
    ImageFace(runtime::ClassRef cls, Image image)
        : Object(std::move(cls)), image(std::move(image)) {}
    Image image;
};

// A new face of runtime class `className` (a subclass of "NSView") for `model`.
runtime::ObjectRef makeFace(const char* className, std::shared_ptr<View> model);

}  // namespace platform::ui
