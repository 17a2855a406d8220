// Short generated audio for the stand-in's streams: 16-bit mono PCM WAV with a
// sine tone, so that an audio element really decodes and plays it.

// `frequencyAt` (seconds -> Hz), when given, lets the tone change over the track.
export function wavBuffer({ seconds = 4, sampleRate = 8000, frequency = 440, frequencyAt = null, volume = 0.2 } = {}) {
  const samples = Math.max(1, Math.round(seconds * sampleRate));
  const dataBytes = samples * 2;
  const buf = Buffer.alloc(44 + dataBytes);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + dataBytes, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16); // fmt chunk size
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(sampleRate, 24);
  buf.writeUInt32LE(sampleRate * 2, 28); // byte rate
  buf.writeUInt16LE(2, 32); // block align
  buf.writeUInt16LE(16, 34); // bits per sample
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(dataBytes, 40);
  const amplitude = Math.round(32767 * Math.min(1, Math.max(0, volume)));
  // The phase runs on from sample to sample, so a change of tone makes no click.
  let phase = 0;
  for (let i = 0; i < samples; i += 1) {
    const value = Math.round(amplitude * Math.sin(phase));
    buf.writeInt16LE(value, 44 + i * 2);
    const hz = frequencyAt ? frequencyAt(i / sampleRate) : frequency;
    phase = (phase + (2 * Math.PI * hz) / sampleRate) % (2 * Math.PI);
  }
  return buf;
}
