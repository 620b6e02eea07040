// The name every parameter record goes by in errors ("expected struct {name}"), for every method
// the addon routes, through the route it is called by: the record names of the method tables.
// (The C++ type behind a name may be called otherwise.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, addonPath } from './addon.mjs';

// Method (after its route when that is not callJson) -> record name; null for the sealed family,
// whose refusal is one text that names none.
const kRecordNames = {
  // catalog
  'catalog.getSetting': 'SettingKeyParams', 'catalog.getProductById': 'ProductByIdParams',
  'catalog.getProductByKey': 'ProductByKeyParams', 'catalog.getProductKeyById': 'ProductByIdParams',
  'catalog.getWorkflowById': 'WorkflowByIdParams', 'catalog.getWorkflowByKey': 'WorkflowByKeyParams',
  'catalog.getTaxonomyById': 'TaxonomyByIdParams', 'catalog.getTaxonomyByScope': 'TaxonomyByScopeParams',
  'catalog.listTaxonomyTerms': 'TaxonomyTermsParams', 'catalog.getReportTemplate': 'ReportTemplateByIdParams',
  'catalog.listExtractionSchemas': 'ListExtractionSchemasParams',
  'catalog.getExtractionSchema': 'ExtractionSchemaByIdParams',
  'catalog.getInstitutionProductConfig': 'InstitutionProductConfigParams',
  'catalog.getInstitutionConfigAnyProduct': 'InstitutionIdParams',
  'catalog.readRecipeProgram': 'RecipeProgramParams', 'catalog.publishRecipe': 'PublishRecipeParams',
  'catalog.replaceFromReplica': 'ReplicaPathParams',
  // chat
  'chat.createSession': 'CreateChatSessionParams', 'chat.deleteSession': 'DeleteChatSessionParams',
  'chat.exportSession': 'ExportChatSessionParams', 'chat.history': 'ChatHistoryParams',
  'chat.importSession': 'ImportChatSessionParams', 'chat.renameSession': 'RenameChatSessionParams',
  'chat.sessionForAgent': 'SessionForAgentParams', 'chat.setRetention': 'RetentionParams',
  'chat.startFresh': 'ChatHistoryParams', 'chat.attach': 'AttachParams', 'chat.cancel': 'SessionIdParams',
  'chat.capabilitiesForAgent': 'CapabilitiesForAgentParams', 'chat.deliver': 'DeliverParams',
  'chat.interactionLog': 'SessionIdParams', 'chat.notebookScope': 'SessionIdParams',
  'chat.outbox': 'SessionIdParams', 'chat.quickToolsForAgent': 'CapabilitiesForAgentParams',
  'chat.requeue': 'MessageParams', 'chat.runTool': 'RunToolParams', 'chat.send': 'SendChatParams',
  'chat.setNotebookScope': 'SetNotebookScopeParams', 'chat.toolsForAgent': 'CapabilitiesForAgentParams',
  'chat.unsend': 'MessageParams', 'chat.views': 'ViewsParams', 'stream chat.drain': 'DrainParams',
  'stream chat.run': 'SendChatParams',
  // userAssistants
  'userAssistants.create': 'UserAssistantDraft', 'userAssistants.delete': 'IdParams',
  'userAssistants.get': 'IdParams', 'userAssistants.setIconImage': 'IconImageParams',
  'userAssistants.setTheme': 'ThemeParams', 'userAssistants.update': 'UpdateParams',
  // context
  'context.getSource': 'IdParams', 'context.getSourceByName': 'NameParams', 'context.createSource': 'InputParams',
  'context.createSourceWithRows': 'CreateWithRowsParams', 'context.updateSource': 'UpdateSourceParams',
  'context.deleteSource': 'IdParams', 'context.replaceSource': 'ReplaceSourceParams',
  'context.importBlob': 'ImportBlobParams', 'context.readBlob': 'IdParams', 'context.undoReplace': 'IdParams',
  'context.redoReplace': 'IdParams', 'context.sourceHistory': 'IdParams', 'context.getRow': 'IdParams',
  'context.updateRow': 'UpdateRowParams', 'context.deleteRow': 'IdParams',
  'context.listRowsForSource': 'SourceIdParams', 'context.deleteRowsForSource': 'SourceIdParams',
  'context.rowCount': 'SourceIdParams', 'context.rowsPage': 'RowsPageParams',
  'context.searchRows': 'SearchRowsParams', 'context.queryByKey': 'QueryByKeyParams',
  'context.importRows': 'ContextRowsParams', 'context.replaceRows': 'ContextRowsParams',
  'with-bytes context.importFile': 'ImportFileParams', 'with-bytes context.previewFile': 'FileParams',
  'with-bytes context.refreshFromFile': 'RefreshFileParams',
  // connectedSystems
  'connectedSystems.set': 'SetParams', 'connectedSystems.clear': 'KeyParams',
  'connectedSystems.test': 'ProviderParams', 'connectedSystems.call': 'CallParams',
  // sealed
  'sealed.keep': null, 'sealed.reads': null, 'sealed.reveal': null,
  // inference
  'inference.applyGate': 'ApplyGateParams', 'inference.getSetting': 'SettingKeyParams',
  'inference.parsePolicy': 'ParsePolicyParams', 'inference.mergePolicies': 'MergePoliciesParams',
  'inference.probeAnthropic': 'ProbeAnthropicParams', 'inference.getProviderApiKey': 'ProviderParams',
  'inference.fallbackAnthropic': 'FallbackAnthropicParams',
  'inference.resolveProfileModel': 'ResolveProfileModelParams',
  // memory
  'memory.setCapture': 'CaptureParams', 'memory.setProposals': 'CaptureParams', 'memory.confirm': 'IdParams',
  'memory.edit': 'EditParams', 'memory.forget': 'ForgetParams', 'memory.undoTopic': 'IdParams',
  'memory.forgetTopic': 'IdParams', 'memory.notices': 'SessionParams', 'memory.consolidate': 'ConsolidateParams',
  // proposals
  'proposals.mine': 'ConsolidateParams', 'proposals.draft': 'IdParams', 'proposals.accept': 'AcceptParams',
  'proposals.snooze': 'IdParams', 'proposals.dismiss': 'IdParams', 'proposals.removeChip': 'IdParams',
  // notebooks
  'notebooks.get': 'NotebookIdParams', 'notebooks.create': 'CreateNotebookParams',
  'notebooks.import': 'ImportNotebookParams', 'notebooks.createFolder': 'CreateFolderParams',
  'notebooks.renameFolder': 'RenameFolderParams', 'notebooks.moveFolder': 'MoveFolderParams',
  'notebooks.reorderFolders': 'ReorderFoldersParams', 'notebooks.deleteFolder': 'IdParams',
  'notebooks.addToFolder': 'FolderNotebookParams', 'notebooks.removeFromFolder': 'FolderNotebookParams',
  'notebooks.listFolderItems': 'FolderIdParams', 'notebooks.getFoldersForNotebook': 'NotebookIdParams',
  'notebooks.setStarred': 'SetStarredParams', 'notebooks.getPreference': 'NotebookIdParams',
  'notebooks.updatePreference': 'UpdatePreferenceParams', 'notebooks.trashNotebook': 'NotebookIdParams',
  'notebooks.restoreNotebook': 'NotebookIdParams',
  'notebooks.registerIndexEntry': 'RegisterNotebookIndexEntryParams',
  'notebooks.registerNotebookPath': 'RegisterNotebookPathParams', 'notebooks.removeNotebookPath': 'NotebookIdParams',
  'notebooks.getNotebookPath': 'NotebookIdParams', 'notebooks.findByFilePath': 'FilePathParams',
  'notebooks.getNotebookProductId': 'NotebookIdParams', 'notebooks.setNotebookProductId': 'NotebookProductIdParams',
  'notebooks.setNotebookProductIdIfNull': 'NotebookProductIdParams',
  // notebook
  'notebook.meta': 'NotebookIdParams', 'notebook.close': 'NotebookIdParams', 'notebook.delete': 'NotebookIdParams',
  'notebook.storePath': 'NotebookIdParams', 'notebook.rename': 'RenameNotebookParams',
  'notebook.metadata': 'NotebookIdParams', 'notebook.setMetadata': 'SetNotebookMetadataParams',
  'notebook.setMetadataEntries': 'SetNotebookMetadataEntriesParams',
  'notebook.removeMetadata': 'RemoveNotebookMetadataParams', 'notebook.updateStatus': 'UpdateNotebookStatusParams',
  'notebook.saveMeta': 'SaveNotebookMetaParams', 'notebook.snapshot': 'NotebookIdParams',
  'notebook.export': 'ExportNotebookParams', 'notebook.usageTotals': 'NotebookIdParams',
  // notebookDb
  'notebookDb.listTables': 'NotebookIdParams', 'notebookDb.listViews': 'NotebookIdParams',
  'notebookDb.queryView': 'NotebookDbQueryViewParams', 'notebookDb.rawQuery': 'NotebookDbRawQueryParams',
  // artifacts
  'artifacts.list': 'NotebookIdParams', 'artifacts.query': 'ArtifactQueryParams',
  'artifacts.get': 'ArtifactIdParams', 'artifacts.text': 'ArtifactIdParams', 'artifacts.bytes': 'ArtifactIdParams',
  'artifacts.xlsxSheets': 'ArtifactIdParams', 'artifacts.save': 'SaveArtifactParams',
  'artifacts.updateContent': 'UpdateArtifactContentParams', 'artifacts.delete': 'ArtifactIdParams',
  'artifacts.refs': 'ArtifactIdParams', 'artifacts.allRefs': 'NotebookIdParams',
  'artifacts.setRefs': 'SetArtifactRefsParams', 'artifacts.setRawRefs': 'SetArtifactRawRefsParams',
  'artifacts.appendRef': 'AppendArtifactRefParams', 'artifacts.appendRawRef': 'AppendArtifactRawRefParams',
  'artifacts.setRefValues': 'SetArtifactRefValuesParams', 'artifacts.resolveUrl': 'ResolveArtifactUrlParams',
  'bytes artifacts.bytes': 'ArtifactIdParams', 'bytes artifacts.resolveUrl': 'ResolveArtifactUrlParams',
  'with-bytes artifacts.updateContent': 'ArtifactIdParams',
  // documents
  'documents.list': 'NotebookIdParams', 'documents.query': 'DocumentQueryParams',
  'documents.get': 'DocumentIdParams', 'documents.file': 'DocumentIdParams',
  'documents.pageImages': 'DocumentIdParams', 'documents.image': 'DocumentImageParams',
  // stagedFiles
  'stagedFiles.list': 'NotebookIdParams', 'stagedFiles.get': 'StagedFileIdParams',
  'stagedFiles.create': 'CreateStagedFileParams', 'stagedFiles.delete': 'StagedFileIdParams',
  'stagedFiles.updateStatus': 'UpdateStagedFileStatusParams', 'stagedFiles.replaceContent': 'ReplaceContentParams',
  'with-bytes stagedFiles.create': 'CreateStagedFileParams',
  // processing
  'processing.confirmAllSegments': 'NotebookIdParams', 'processing.preparePendingFiles': 'NotebookIdParams',
  'processing.pdfPageCount': 'PdfPageCountParams',
  'processing.prepareSegmentDetection': 'SegmentDetectionPrepareParams',
  'processing.finalizeSegmentDetection': 'SegmentDetectionFinalizeParams',
  'processing.detectSegments': 'NotebookIdParams', 'processing.splitAndStoreSegments': 'NotebookIdParams',
  'processing.processNotebook': 'NotebookIdParams', 'processing.isIngesting': 'NotebookIdParams',
  'stream processing.autoProcess': 'AutoProcessParams',
  // runtime
  'runtime.readiness': 'ReadinessRequest',
  'runtime.agentReadiness': 'AgentReadinessRequest',
  // hqSync
  'hqSync.health': 'HealthParams', 'hqSync.syncNow': 'SyncNowRequest', 'hqSync.syncConfig': 'SyncConfigParams',
  'hqSync.checkCatalogUrl': 'CheckCatalogUrlParams',
  // config
  'config.storageProbe': 'StorageProbeParams', 'config.setNorvaToken': 'SetNorvaTokenParams',
  // runtimeState
  'runtimeState.getValue': 'GetValueParams', 'runtimeState.setValue': 'SetValueParams',
  'runtimeState.setState': 'RuntimeStatePatchParams',
  // importZones
  'importZones.add': 'AddImportZoneParams', 'importZones.remove': 'RemoveImportZoneParams',
  'importZones.cancel': 'RemoveImportZoneParams', 'importZones.setBatchSize': 'SetBatchSizeParams',
  // support
  'support.submitTicket': 'SubmitTicketParams', 'support.inspectRecipe': 'InspectRecipeParams',
  'support.savedRecipe': 'SavedRecipeParams', 'support.submitRecipe': 'SubmitRecipeParams',
  // updater
  'updater.verifyAuthenticode': 'VerifyParams',
  // featureNotebooks
  'featureNotebooks.catalog': 'HqConnection', 'featureNotebooks.resolve': 'FeatureCatalogKeyParams',
  'featureNotebooks.adopt': 'NotebookIdParams', 'featureNotebooks.import': 'ImportFeatureNotebookParams',
  'featureNotebooks.remove': 'FeatureNotebookIdParams', 'bytes featureNotebooks.download': 'FeatureDownloadParams',
  // feedback
  'feedback.record': 'FeedbackEvent',
  // plugins
  'plugins.get': 'KeyParams', 'plugins.install': 'PathParams', 'plugins.installFromCatalog': 'CatalogInstallParams',
  'plugins.remove': 'KeyParams', 'plugins.catalog': 'HqConnection',
  // runs
  'stream runs.executeRecipe': 'ExecuteRecipeParams',
  // reports
  'reports.render': 'RenderParams',
  // browser
  'browser.reply': 'Reply', 'browser.event': 'Event', 'browser.armed': 'SessionRef',
  'browser.checkRequest': 'CheckRequest', 'browser.downloadRefused': 'DownloadRefused',
  'browser.emitRecording': 'EmitRecording', 'browser.scriptToRecording': 'NamedScript',
  'browser.scriptDeclarations': 'ScriptRef',
  'browser.startRecording': 'StartRecording', 'browser.startRecordingFrom': 'RecordFrom',
  'browser.recordingState': 'RecordingRef', 'browser.answerDomain': 'AnswerDomain',
  'browser.editRecording': 'EditRecording', 'browser.stopRecording': 'StopRecording',
  'with-bytes browser.download': 'DownloadMeta',
  // voice
  'voice.usePersona': 'PersonaParams', 'voice.deletePersona': 'PersonaParams', 'voice.startTurn': 'SessionParams',
  'voice.endTurn': 'SessionParams', 'voice.setTurns': 'SetTurnsParams', 'voice.sendText': 'SendTextParams',
  'voice.stop': 'LaneParams', 'voice.playbackStats': 'PlaybackParams', 'with-bytes voice.appendAudio': 'LaneParams',
  'stream voice.dictate': 'DictateParams', 'stream voice.run': 'RunVoiceParams',
  'stream voice.settings': 'SettingsParams',
  // graph and salesforce (each family has its own ListOptions)
  'graph.getMessage': 'GetOptions', 'graph.listMessages': 'ListOptions',
  'salesforce.listDocuments': 'ListOptions', 'salesforce.retrieveDocument': 'RetrieveOptions',
  // lending
  'lending.checkLosSetup': 'CheckSetupParams', 'lending.checkRates': 'CheckRatesParams',
  'lending.getApplication': 'SessionParams', 'lending.losSetupForm': 'SetupFormParams',
  'lending.notebook': 'SessionParams', 'lending.prepareSubmission': 'SessionParams',
  'lending.setLosProvider': 'LosProviderParams', 'lending.setPostedLosSetup': 'SetupParams',
  'lending.setPostedRates': 'SampleRatesParams', 'lending.setSampleLosSetup': 'SetupParams',
  'lending.setSampleRates': 'SampleRatesParams', 'lending.testLosSetup': 'TestSetupParams',
  'lending.updateApplication': 'UpdateParams', 'lending.submit': 'SubmitParams',
  'lending.reconcileAttempt': 'ReconcileParams',
  'lending.getOpening': 'SessionParams', 'lending.prepareOpening': 'SessionParams',
  'lending.submitOpening': 'SubmitParams', 'lending.idCheck': 'SessionParams',
  'lending.devCompleteIdCheck': 'DevIdCheckParams',
  // jobs, workQueue, runMessages
  'jobs.create': 'CreateJobInput', 'jobs.update': 'UpdateParams', 'jobs.get': 'GetParams',
  'jobs.delete': 'GetParams', 'jobs.runNow': 'RunNowParams',
  'workQueue.list': 'ListParams', 'workQueue.events': 'EventsParams', 'workQueue.get': 'GetParams',
  'workQueue.finish': 'FinishParams', 'workQueue.feed': 'FeedParams', 'workQueue.run': 'GetParams',
  'workQueue.requeue': 'GetParams', 'workQueue.dismiss': 'GetParams',
  'workQueue.dismissQueued': 'DismissQueuedParams', 'workQueue.resolveRoute': 'ResolveRouteParams',
  'workQueue.enqueueSync1': 'EnqueueSync1Params', 'workQueue.enqueueNotification': 'EnqueueParams',
  'runMessages.list': 'RunMessagesListParams', 'runMessages.get': 'RunMessageIdParams',
  'runMessages.save': 'SaveRunMessageParams',
};

test('every parameter record goes by its own name in errors, on every route', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-record-names-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const routes = {
    call: (method, text) => kit.callJson(method, text),
    stream: (method, text) => kit.callStreamJson(method, text, () => {}),
    bytes: (method, text) => kit.callBytesJson(method, text),
    'with-bytes': (method, text) => kit.callJsonWithBytes(method, text, Buffer.from('x')),
  };
  const catalog = JSON.parse(readFileSync(path.join(path.dirname(addonPath), 'methods.json'), 'utf8'));
  const routed = catalog.families.flatMap((f) => f.methods).filter((m) => m.params !== null);
  const key = ({ name, route }) => (route === 'call' ? name : `${route} ${name}`);
  // The table covers exactly the methods that read a record.
  assert.deepEqual(Object.keys(kRecordNames).sort(), routed.map(key).sort());
  for (const { name, route } of routed) {
    const record = kRecordNames[key({ name, route })];
    const expected = record === null
      ? 'sealed.* takes notebookId, name, and value or by, each as a string'
      : `invalid type: integer \`5\`, expected struct ${record} at line 1 column 1`;
    await assert.rejects(routes[route](name, '5'), (e) => {
      assert.equal(e.message, expected, `${route} ${name}`);
      return true;
    });
  }
});
