/*
 * Draws flat-coloured geometry with a small shader program built lazily in the GL context current
 * at the first prepareToDraw. Positions are transformed by projection times modelview, and
 * fragments take constantColor when useConstantColor is set, else opaque white. releaseResources
 * drops the program so the next prepareToDraw builds it again.
 */
#include "GLKBaseEffect.h"

#include <QDebug>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

static const char *kVertexShader = R"(#version 150 core
in vec4 position;
uniform mat4 matrix;
void main()
{
    gl_Position = matrix * position;
}
)";

static const char *kFragmentShader = R"(#version 150 core
uniform vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = color;
}
)";

GLKBaseEffect::GLKBaseEffect() = default;

GLKBaseEffect::~GLKBaseEffect()
{
    // Without the context the program's GL object cannot be deleted; it
    // goes with the context.
    if (m_program && QOpenGLContext::currentContext())
        delete m_program;
}

bool GLKBaseEffect::prepareToDraw()
{
    // Without a context nothing is built or bound, and the caller should not draw.
    if (!QOpenGLContext::currentContext())
        return false;
    if (!m_program) {
        auto *program = new QOpenGLShaderProgram;
        program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
        program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
        // Bound before linking, since the location takes effect only at link.
        program->bindAttributeLocation("position", GLKVertexAttribPosition);
        // On failure m_program stays null, so the next call tries again.
        if (!program->link()) {
            qDebug() << "base effect shader:" << program->log();
            delete program;
            return false;
        }
        m_program = program;
        m_matrixLocation = program->uniformLocation("matrix");
        m_colorLocation = program->uniformLocation("color");
    }
    m_program->bind();
    // Modelview applies first, then the projection.
    const GLKMatrix4 mvp = GLKMatrix4Multiply(transform.projectionMatrix, transform.modelviewMatrix);
    // QMatrix4x4 reads its array row by row; GLKit's is column by column.
    m_program->setUniformValue(m_matrixLocation, QMatrix4x4(mvp.m).transposed());
    const GLKVector4 c = useConstantColor ? constantColor : GLKVector4Make(1, 1, 1, 1);
    m_program->setUniformValue(m_colorLocation, c.r, c.g, c.b, c.a);
    return true;
}

void GLKBaseEffect::releaseResources()
{
    delete m_program;
    m_program = nullptr;
}
