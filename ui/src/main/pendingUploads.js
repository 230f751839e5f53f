// Uploaded but unsent single attachments, one per chat, for as long as the page lives (never
// stored): a composer made for the chat again takes its attachment back from here.
//   key: container_tenant_id; value: {uploadId, attachment, previewName}

export const pendingUploads = new Map();
