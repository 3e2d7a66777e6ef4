#pragma once

#include "GLKMath.h"

class QOpenGLShaderProgram;

enum GLKVertexAttrib { GLKVertexAttribPosition = 0 };

struct GLKEffectPropertyTransform {
    GLKMatrix4 modelviewMatrix = GLKMatrix4Identity;
    GLKMatrix4 projectionMatrix = GLKMatrix4Identity;
};

// The base effect in its constant-colour use: positions from vertex
// attribute 0, transformed by projection × model-view, drawn in one colour.
// The shader is built in the context current at the first prepareToDraw;
// releaseResources frees it and must run with that context current.
class GLKBaseEffect
{
public:
    GLKBaseEffect();
    ~GLKBaseEffect();
    GLKBaseEffect(const GLKBaseEffect &) = delete;
    GLKBaseEffect &operator=(const GLKBaseEffect &) = delete;

    bool useConstantColor = false;
    GLKVector4 constantColor = GLKVector4Make(1, 1, 1, 1);
    GLKEffectPropertyTransform transform;

    // Binds the shader and sets its uniforms. False when it cannot be built.
    bool prepareToDraw();
    void releaseResources();

private:
    QOpenGLShaderProgram *m_program = nullptr;
    int m_matrixLocation = -1;
    int m_colorLocation = -1;
};
