#pragma once

// GLKit's vector and matrix types: 4×4 single-precision matrices in column
// order, as OpenGL takes them.

union GLKVector4 {
    struct {
        float r, g, b, a;
    };
    struct {
        float x, y, z, w;
    };
    float v[4];
};

struct GLKMatrix4 {
    float m[16];
};

extern const GLKMatrix4 GLKMatrix4Identity;

GLKVector4 GLKVector4Make(float x, float y, float z, float w);
GLKMatrix4 GLKMatrix4MakeScale(float sx, float sy, float sz);
GLKMatrix4 GLKMatrix4MakeTranslation(float tx, float ty, float tz);
GLKMatrix4 GLKMatrix4MakeXRotation(float radians);
GLKMatrix4 GLKMatrix4Multiply(GLKMatrix4 left, GLKMatrix4 right);
// Each applies the new transform before the given matrix: m × op.
GLKMatrix4 GLKMatrix4Scale(GLKMatrix4 matrix, float sx, float sy, float sz);
GLKMatrix4 GLKMatrix4Translate(GLKMatrix4 matrix, float tx, float ty, float tz);
GLKMatrix4 GLKMatrix4RotateX(GLKMatrix4 matrix, float radians);
GLKVector4 GLKMatrix4MultiplyVector4(GLKMatrix4 matrix, GLKVector4 vector);
