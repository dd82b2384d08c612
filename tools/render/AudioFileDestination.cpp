/*
 * Renders into a hidden temporary file and puts it in the destination's place at the end. The
 * calls go open, then write as often as needed, then commit; write and commit assert that open has
 * succeeded. Samples pass from the format writer through ForwardingStream into fileStream, so the
 * writer can own and delete its stream while the file's status stays readable. Teardown follows
 * the same chain in both commit and the destructor: writer first, then file stream, then temporary
 * file.
 */
#include "AudioFileDestination.h"

#include "FloatWavHeader.h"

namespace
{
std::unique_ptr<juce::AudioFormat> makeFormat (RenderOptions::Format format)
{
    switch (format)
    {
        case RenderOptions::Format::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case RenderOptions::Format::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case RenderOptions::Format::flac:
            return std::make_unique<juce::FlacAudioFormat>();
    }
    // Reached only for a value outside the three formats.
    return {};
}

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// The writers own their stream and write the final header when they are destroyed. This stream
// passes everything on to a file stream that stays ours, so that a failure in that last write
// still shows in the file stream's status.
class ForwardingStream final : public juce::OutputStream
{
public:
    explicit ForwardingStream (juce::FileOutputStream& target) : file (target) {}

    void flush() override { file.flush(); }
    bool setPosition (juce::int64 position) override { return file.setPosition (position); }
    juce::int64 getPosition() override { return file.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return file.write (data, numBytes); }

private:
    juce::FileOutputStream& file;
};
} // namespace

AudioFileDestination::AudioFileDestination (const juce::File& destinationFile, RenderOptions::Format formatToWrite,
                                            int bits)
    : destination (destinationFile), format (formatToWrite), bitsPerSample (bits)
{
}

AudioFileDestination::~AudioFileDestination()
{
    writer.reset(); // closes the streams before the temporary file is deleted
    // The file has to be closed before the temporary object deletes it, since Windows does not
    // delete open files.
    fileStream.reset();
    temporary.reset();
}

juce::String AudioFileDestination::describe (RenderOptions::Format formatToDescribe, int bits)
{
    const juce::String name = formatToDescribe == RenderOptions::Format::wav    ? "WAV"
                              : formatToDescribe == RenderOptions::Format::aiff ? "AIFF"
                                                                                : "FLAC";
    // 32 bits is described as float whatever the format; 24 gives "WAV 24-bit".
    return name + " " + juce::String (bits) + (bits == 32 ? "-bit float" : "-bit");
}

juce::Result AudioFileDestination::open (double sampleRate, int numChannels)
{
    if (destination.isDirectory())
        return juce::Result::fail ("cannot write " + quoted (destination) + ": it is a folder");

    const auto folder = destination.getParentDirectory();
    // A missing folder is reported, not created.
    if (! folder.isDirectory())
        return juce::Result::fail ("cannot write " + quoted (destination) + ": the folder " + quoted (folder)
                                   + " does not exist");

    temporary = std::make_unique<juce::TemporaryFile> (destination, juce::TemporaryFile::useHiddenFile);

    fileStream = std::make_unique<juce::FileOutputStream> (temporary->getFile());
    if (! fileStream->openedOk())
        return juce::Result::fail ("cannot write " + quoted (destination) + ": "
                                   + fileStream->getStatus().getErrorMessage());

    // Holds a reference to the file stream, so fileStream must stay alive until the writer is
    // gone.
    auto stream = std::make_unique<ForwardingStream> (*fileStream);
    auto audioFormat = makeFormat (format);
    // Passes the raw pointer because the writer takes ownership only if it is created. On failure
    // the unique_ptr still frees the stream.
    writer.reset (
        audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write " + describe (format, bitsPerSample) + " at "
                                   + juce::String (sampleRate) + " Hz with " + juce::String (numChannels)
                                   + " channels");

    stream.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result AudioFileDestination::write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    jassert (writer != nullptr);
    // An empty block counts as success and does not reach the writer.
    if (numSamples <= 0)
        return juce::Result::ok();

    if (! writer->writeFromAudioSampleBuffer (buffer, startSample, numSamples))
        return juce::Result::fail ("writing " + quoted (destination) + " failed (is the disk full?)");
    return juce::Result::ok();
}

juce::Result AudioFileDestination::commit()
{
    jassert (writer != nullptr && fileStream != nullptr && temporary != nullptr);

    writer.reset(); // writes the final header
    // writeCompleteFloatHeader reads the file through a separate input stream, so buffered bytes
    // must be on disk by now.
    fileStream->flush();
    if (format == RenderOptions::Format::wav && bitsPerSample == 32)
        writeCompleteFloatHeader();
    // Read after the last header write and before the stream is destroyed, so errors from the
    // closing steps are included.
    const bool written = fileStream->getStatus().wasOk();
    // Closed before the move, because Windows cannot replace a file from one that is still open.
    fileStream.reset();

    if (! written)
        return juce::Result::fail ("writing " + quoted (destination) + " failed (is the disk full?)");

    if (! temporary->overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot move the rendered file into place at " + quoted (destination));

    temporary.reset();
    return juce::Result::ok();
}

// Reads the header back from disk, has FloatWavHeader build a replacement and writes that over the
// start of the file. If the header cannot be read in full or no replacement comes back, the file
// keeps the header it has.
void AudioFileDestination::writeCompleteFloatHeader()
{
    juce::MemoryBlock header;
    {
        // The inner scope closes this input stream before the same file is written again.
        juce::FileInputStream written (temporary->getFile());
        if (! written.openedOk()
            || written.readIntoMemoryBlock (header, FloatWavHeader::headerBytes)
                   != (size_t) FloatWavHeader::headerBytes)
            return;
    }

    const auto extensible = FloatWavHeader::rewrite (header);
    if (extensible.isEmpty())
        return;

    const auto end = fileStream->getPosition();
    if (fileStream->setPosition (0))
    {
        // Overwrites in place and inserts nothing, so a replacement longer than the header read
        // above would run into the samples.
        fileStream->write (extensible.getData(), extensible.getSize());
        // Puts the stream back at the end, where it was found.
        fileStream->setPosition (end);
        fileStream->flush();
    }
}
