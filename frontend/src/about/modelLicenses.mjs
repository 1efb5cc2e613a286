// The on-device models this build downloads or runs, with their licences as the model
// catalogue states them. Plain JavaScript: the build's licence list reads it too.
export const MODEL_LICENSES = [
  {
    name: 'Nemotron Speech Streaming 0.6B',
    license: 'NVIDIA Open Model License',
    url: 'https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/',
  },
  { name: 'Whisper (GGML)', license: 'MIT', url: 'https://github.com/ggerganov/whisper.cpp/blob/master/LICENSE' },
  { name: 'WeSpeaker ResNet34 (VoxCeleb)', license: 'CC-BY-4.0', url: 'https://creativecommons.org/licenses/by/4.0/' },
  { name: 'pyannote segmentation 3.0', license: 'MIT', url: 'https://huggingface.co/pyannote/segmentation-3.0' },
  {
    name: 'Granite Embedding 97M Multilingual R2',
    license: 'Apache-2.0',
    url: 'https://www.apache.org/licenses/LICENSE-2.0',
  },
  {
    name: 'Nemotron live speaker model',
    license: 'NVIDIA Open Model License',
    url: 'https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/',
  },
  { name: 'Gemma 4 E4B', license: 'Apache-2.0', url: 'https://ai.google.dev/gemma/docs/gemma_4_license' },
];
