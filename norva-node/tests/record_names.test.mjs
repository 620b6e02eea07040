// The name every parameter record goes by in errors ("expected struct {name}"), for every method
// the addon routes, through the route it is called by: a string where the record is expected, and
// an empty array for a record with a field it cannot leave off. The data is the method tables by
// record name (a method behind a route other than callJson is written after its route); the C++
// type behind a name may be called otherwise, and several records share some names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, addonPath } from './addon.mjs';

const kParameterRecords = [
  // Voice, updater, support and feedback
  ['LaneParams', ['voice.stop', 'with-bytes voice.appendAudio']],
  ['SessionParams', ['voice.startTurn', 'voice.endTurn']],
  ['PersonaParams', ['voice.usePersona', 'voice.deletePersona']],
  ['PlaybackParams', ['voice.playbackStats']],
  ['SendTextParams', ['voice.sendText']],
  ['SetTurnsParams', ['voice.setTurns']],
  ['DictateParams', ['stream voice.dictate']],
  ['RunVoiceParams', ['stream voice.run']],
  ['SettingsParams', ['stream voice.settings']],
  ['VerifyParams', ['updater.verifyAuthenticode']],
  ['SubmitParams', ['support.submitTicket']],
  ['SavedRecipeParams', ['support.savedRecipe']],
  ['SubmitRecipeParams', ['support.submitRecipe']],
  ['InspectRecipeParams', ['support.inspectRecipe']],
  ['FeedbackEvent', ['feedback.record']],
  // Catalog
  ['SettingKeyParams', ['catalog.getSetting']],
  ['ProductByIdParams', ['catalog.getProductById', 'catalog.getProductKeyById']],
  ['ProductByKeyParams', ['catalog.getProductByKey']],
  ['ReplicaPathParams', ['catalog.replaceFromReplica']],
  ['TaxonomyByIdParams', ['catalog.getTaxonomyById']],
  ['TaxonomyByScopeParams', ['catalog.getTaxonomyByScope']],
  ['TaxonomyTermsParams', ['catalog.listTaxonomyTerms']],
  ['WorkflowByIdParams', ['catalog.getWorkflowById']],
  ['WorkflowByKeyParams', ['catalog.getWorkflowByKey']],
  ['InstitutionIdParams', ['catalog.getInstitutionConfigAnyProduct']],
  ['InstitutionProductConfigParams', ['catalog.getInstitutionProductConfig']],
  ['PublishRecipeParams', ['catalog.publishRecipe']],
  ['RecipeProgramParams', ['catalog.readRecipeProgram']],
  ['ReportTemplateByIdParams', ['catalog.getReportTemplate']],
  ['ExtractionSchemaByIdParams', ['catalog.getExtractionSchema']],
  ['ListExtractionSchemasParams', ['catalog.listExtractionSchemas']],
  // Chat and chat sessions, reports
  ['SendChatParams', ['chat.send', 'stream chat.run']],
  ['DrainParams', ['stream chat.drain']],
  ['DeliverParams', ['chat.deliver']],
  ['MessageParams', ['chat.unsend', 'chat.requeue']],
  ['AttachParams', ['chat.attach']],
  ['RunToolParams', ['chat.runTool']],
  ['ViewsParams', ['chat.views']],
  ['SessionIdParams', ['chat.cancel', 'chat.outbox', 'chat.notebookScope', 'chat.interactionLog']],
  ['SetNotebookScopeParams', ['chat.setNotebookScope']],
  ['CapabilitiesForAgentParams', ['chat.toolsForAgent', 'chat.quickToolsForAgent', 'chat.capabilitiesForAgent']],
  ['ChatHistoryParams', ['chat.history', 'chat.startFresh']],
  ['RetentionParams', ['chat.setRetention']],
  ['SessionForAgentParams', ['chat.sessionForAgent']],
  ['CreateChatSessionParams', ['chat.createSession']],
  ['DeleteChatSessionParams', ['chat.deleteSession']],
  ['ExportChatSessionParams', ['chat.exportSession']],
  ['ImportChatSessionParams', ['chat.importSession']],
  ['RenameChatSessionParams', ['chat.renameSession']],
  ['RenderParams', ['reports.render']],
  // Work queue, jobs, processing and intake
  ['GetParams', ['workQueue.get', 'workQueue.run', 'workQueue.requeue', 'workQueue.dismiss']],
  ['ListParams', ['workQueue.list']],
  ['FeedParams', ['workQueue.feed']],
  ['EventsParams', ['workQueue.events']],
  ['FinishParams', ['workQueue.finish']],
  ['EnqueueParams', ['workQueue.enqueueNotification']],
  ['EnqueueSync1Params', ['workQueue.enqueueSync1']],
  ['ResolveRouteParams', ['workQueue.resolveRoute']],
  ['DismissQueuedParams', ['workQueue.dismissQueued']],
  ['CreateJobInput', ['jobs.create']],
  ['GetParams', ['jobs.get', 'jobs.delete']],
  ['UpdateParams', ['jobs.update']],
  ['RunNowParams', ['jobs.runNow']],
  ['NotebookIdParams', ['processing.isIngesting', 'processing.detectSegments', 'processing.processNotebook', 'processing.confirmAllSegments', 'processing.preparePendingFiles', 'processing.splitAndStoreSegments']],
  ['PdfPageCountParams', ['processing.pdfPageCount']],
  ['SegmentDetectionPrepareParams', ['processing.prepareSegmentDetection']],
  ['SegmentDetectionFinalizeParams', ['processing.finalizeSegmentDetection']],
  ['AutoProcessParams', ['stream processing.autoProcess']],
  ['ParseParams', ['intake.parseNotification']],
  ['IntakeParams', ['intake.meridianlink']],
  // Lending and connected systems
  ['SessionParams', ['lending.idCheck', 'lending.notebook', 'lending.getOpening', 'lending.getApplication', 'lending.prepareOpening', 'lending.prepareSubmission']],
  ['UpdateParams', ['lending.updateApplication']],
  ['SubmitParams', ['lending.submit', 'lending.submitOpening']],
  ['ReconcileParams', ['lending.reconcileAttempt']],
  ['SetupParams', ['lending.setPostedLosSetup', 'lending.setSampleLosSetup']],
  ['SetupFormParams', ['lending.losSetupForm']],
  ['TestSetupParams', ['lending.testLosSetup']],
  ['CheckSetupParams', ['lending.checkLosSetup']],
  ['LosProviderParams', ['lending.setLosProvider']],
  ['CheckRatesParams', ['lending.checkRates']],
  ['SampleRatesParams', ['lending.setSampleRates', 'lending.setPostedRates']],
  ['DevIdCheckParams', ['lending.devCompleteIdCheck']],
  ['KeyParams', ['connectedSystems.clear']],
  ['SetParams', ['connectedSystems.set']],
  ['CallParams', ['connectedSystems.call']],
  ['ProviderParams', ['connectedSystems.test']],
  // Memory and proposals
  ['IdParams', ['memory.confirm', 'memory.undoTopic', 'memory.forgetTopic', 'proposals.draft', 'proposals.snooze', 'proposals.dismiss', 'proposals.removeChip']],
  ['EditParams', ['memory.edit']],
  ['ForgetParams', ['memory.forget']],
  ['CaptureParams', ['memory.setCapture', 'memory.setProposals']],
  ['SessionParams', ['memory.notices']],
  ['ConsolidateParams', ['memory.consolidate', 'proposals.mine']],
  ['AcceptParams', ['proposals.accept']],
  // Browser sessions (recording and builder records drop the "Params" suffix from their names)
  ['Event', ['browser.event']],
  ['Reply', ['browser.reply']],
  ['SessionRef', ['browser.armed']],
  ['StartRecording', ['browser.startRecording']],
  ['RecordFrom', ['browser.startRecordingFrom']],
  ['StopRecording', ['browser.stopRecording']],
  ['EmitRecording', ['browser.emitRecording']],
  ['EditRecording', ['browser.editRecording']],
  ['RecordingRef', ['browser.recordingState']],
  ['TestRun', ['browser.testRun']],
  ['SaveRecipe', ['browser.saveRecipe']],
  ['SaveEdit', ['browser.saveRecipeEdit']],
  ['RecipeRef', ['browser.openRecipe', 'browser.recipeDeclarations']],
  ['ScriptRef', ['browser.scriptDeclarations']],
  ['NamedScript', ['browser.scriptToRecording']],
  ['BuilderFix', ['browser.proposeBuilderFix']],
  ['AnswerDomain', ['browser.answerDomain']],
  ['CheckRequest', ['browser.checkRequest']],
  ['DownloadMeta', ['with-bytes browser.download']],
  ['DownloadRefused', ['browser.downloadRefused']],
  // Documents, staged files, user assistants and sealed values
  ['NotebookIdParams', ['documents.list']],
  ['DocumentIdParams', ['documents.get', 'documents.file', 'documents.pageImages']],
  ['DocumentImageParams', ['documents.image']],
  ['DocumentQueryParams', ['documents.query']],
  ['NotebookIdParams', ['stagedFiles.list']],
  ['StagedFileIdParams', ['stagedFiles.get', 'stagedFiles.delete']],
  ['CreateStagedFileParams', ['stagedFiles.create', 'with-bytes stagedFiles.create']],
  ['UpdateStagedFileStatusParams', ['stagedFiles.updateStatus']],
  ['ReplaceContentParams', ['stagedFiles.replaceContent']],
  ['UserAssistantDraft', ['userAssistants.create']],
  ['IdParams', ['userAssistants.get', 'userAssistants.delete']],
  ['UpdateParams', ['userAssistants.update']],
  ['ThemeParams', ['userAssistants.setTheme']],
  ['IconImageParams', ['userAssistants.setIconImage']],
  ['KeepParams', ['sealed.keep']],
  ['ReadsParams', ['sealed.reads']],
  ['RevealParams', ['sealed.reveal']],
  // Workflow runs, run messages, plugins and artifacts
  ['NotebookIdParams', ['runs.list']],
  ['RunIdParams', ['runs.get', 'runs.llmCalls']],
  ['RunQueryParams', ['runs.query']],
  ['CreateWorkflowRunParams', ['runs.create']],
  ['UpdateWorkflowRunParams', ['runs.update']],
  ['RunStepParams', ['runs.startStep', 'runs.completeStep']],
  ['FailRunStepParams', ['runs.failStep']],
  ['RunTokenUsageParams', ['runs.addTokenUsage']],
  ['RecordRunStepLlmCallParams', ['runs.recordStepLlmCall']],
  ['ExecuteRecipeParams', ['stream runs.executeRecipe']],
  ['RunMessageIdParams', ['runMessages.get']],
  ['RunMessagesListParams', ['runMessages.list']],
  ['SaveRunMessageParams', ['runMessages.save']],
  ['HqConnection', ['plugins.catalog']],
  ['KeyParams', ['plugins.get', 'plugins.remove']],
  ['PathParams', ['plugins.install']],
  ['CatalogInstallParams', ['plugins.installFromCatalog']],
  ['NotebookIdParams', ['artifacts.list', 'artifacts.allRefs']],
  ['ArtifactIdParams', ['artifacts.get', 'artifacts.delete', 'artifacts.refs', 'artifacts.text', 'artifacts.bytes', 'bytes artifacts.bytes', 'with-bytes artifacts.updateContent']],
  ['SaveArtifactParams', ['artifacts.save']],
  ['ArtifactQueryParams', ['artifacts.query']],
  ['ResolveArtifactUrlParams', ['artifacts.resolveUrl', 'bytes artifacts.resolveUrl']],
  ['SetArtifactRefsParams', ['artifacts.setRefs']],
  ['AppendArtifactRefParams', ['artifacts.appendRef']],
  ['SetArtifactRawRefsParams', ['artifacts.setRawRefs']],
  ['AppendArtifactRawRefParams', ['artifacts.appendRawRef']],
  ['SetArtifactRefValuesParams', ['artifacts.setRefValues']],
  ['UpdateArtifactContentParams', ['artifacts.updateContent']],
  // Notebooks (families `notebook`, `notebooks`, `notebookDb`, `featureNotebooks`)
  ['NotebookIdParams', ['notebook.meta', 'notebook.close', 'notebook.delete', 'notebook.snapshot', 'notebook.metadata', 'notebook.storePath', 'notebook.usageTotals', 'notebooks.get', 'notebooks.getPreference', 'notebooks.trashNotebook', 'notebooks.restoreNotebook', 'notebooks.getNotebookPath', 'notebooks.removeNotebookPath', 'notebooks.getNotebookProductId', 'notebooks.getFoldersForNotebook', 'notebookDb.listViews', 'notebookDb.listTables', 'featureNotebooks.adopt']],
  ['CreateNotebookParams', ['notebooks.create']],
  ['ImportNotebookParams', ['notebooks.import']],
  ['ExportNotebookParams', ['notebook.export']],
  ['RenameNotebookParams', ['notebook.rename']],
  ['SaveNotebookMetaParams', ['notebook.saveMeta']],
  ['SetNotebookMetadataParams', ['notebook.setMetadata']],
  ['SetNotebookMetadataEntriesParams', ['notebook.setMetadataEntries']],
  ['RemoveNotebookMetadataParams', ['notebook.removeMetadata']],
  ['UpdateNotebookStatusParams', ['notebook.updateStatus']],
  ['IdParams', ['notebooks.deleteFolder']],
  ['CreateFolderParams', ['notebooks.createFolder']],
  ['RenameFolderParams', ['notebooks.renameFolder']],
  ['MoveFolderParams', ['notebooks.moveFolder']],
  ['ReorderFoldersParams', ['notebooks.reorderFolders']],
  ['FolderIdParams', ['notebooks.listFolderItems']],
  ['FolderNotebookParams', ['notebooks.addToFolder', 'notebooks.removeFromFolder']],
  ['SetStarredParams', ['notebooks.setStarred']],
  ['FilePathParams', ['notebooks.findByFilePath']],
  ['ScanFoldersParams', ['notebooks.scanFolders']],
  ['UpdatePreferenceParams', ['notebooks.updatePreference']],
  ['NotebookProductIdParams', ['notebooks.setNotebookProductId', 'notebooks.setNotebookProductIdIfNull']],
  ['RegisterNotebookPathParams', ['notebooks.registerNotebookPath']],
  ['RegisterNotebookIndexEntryParams', ['notebooks.registerIndexEntry']],
  ['NotebookDbRawQueryParams', ['notebookDb.rawQuery']],
  ['NotebookDbQueryViewParams', ['notebookDb.queryView']],
  ['FeatureNotebookIdParams', ['featureNotebooks.remove']],
  ['FeatureCatalogKeyParams', ['featureNotebooks.resolve']],
  ['ImportFeatureNotebookParams', ['featureNotebooks.import']],
  ['FeatureDownloadParams', ['bytes featureNotebooks.download']],
  ['HqConnection', ['featureNotebooks.catalog']],
  // Context data
  ['IdParams', ['context.getRow', 'context.deleteRow', 'context.readBlob', 'context.getSource', 'context.deleteSource', 'context.sourceHistory', 'context.undoReplace', 'context.redoReplace']],
  ['NameParams', ['context.getSourceByName']],
  ['SourceIdParams', ['context.rowCount', 'context.listRowsForSource', 'context.deleteRowsForSource']],
  ['RowsPageParams', ['context.rowsPage']],
  ['SearchRowsParams', ['context.searchRows']],
  ['QueryByKeyParams', ['context.queryByKey']],
  ['UpdateRowParams', ['context.updateRow']],
  ['ContextRowsParams', ['context.importRows', 'context.replaceRows']],
  ['ImportBlobParams', ['context.importBlob']],
  ['InputParams', ['context.createSource']],
  ['CreateWithRowsParams', ['context.createSourceWithRows']],
  ['UpdateSourceParams', ['context.updateSource']],
  ['ReplaceSourceParams', ['context.replaceSource']],
  ['FileParams', ['with-bytes context.previewFile']],
  ['ImportFileParams', ['with-bytes context.importFile']],
  ['RefreshFileParams', ['with-bytes context.refreshFromFile']],
  // HQ sync, readiness, runtime state, configuration, import zones and inference; then documents
  // from Salesforce and Microsoft Graph
  ['SyncNowRequest', ['hqSync.syncNow']],
  ['SyncConfigParams', ['hqSync.syncConfig']],
  ['HealthParams', ['hqSync.health']],
  ['CheckCatalogUrlParams', ['hqSync.checkCatalogUrl']],
  ['AgentReadinessRequest', ['runtime.agentReadiness']],
  ['GetValueParams', ['runtimeState.getValue']],
  ['SetValueParams', ['runtimeState.setValue']],
  ['RuntimeStatePatchParams', ['runtimeState.setState']],
  ['SetNorvaTokenParams', ['config.setNorvaToken']],
  ['StorageProbeParams', ['config.storageProbe']],
  ['AddImportZoneParams', ['importZones.add']],
  ['RemoveImportZoneParams', ['importZones.remove', 'importZones.cancel']],
  ['SetBatchSizeParams', ['importZones.setBatchSize']],
  ['SettingKeyParams', ['inference.getSetting']],
  ['ProviderParams', ['inference.getProviderApiKey']],
  ['ParsePolicyParams', ['inference.parsePolicy']],
  ['MergePoliciesParams', ['inference.mergePolicies']],
  ['ApplyGateParams', ['inference.applyGate']],
  ['ProbeAnthropicParams', ['inference.probeAnthropic']],
  ['FallbackAnthropicParams', ['inference.fallbackAnthropic']],
  ['ResolveProfileModelParams', ['inference.resolveProfileModel']],
  ['ListOptions', ['salesforce.listDocuments']],
  ['RetrieveOptions', ['salesforce.retrieveDocument']],
  ['GetOptions', ['graph.getMessage']],
  // Methods the tables above leave out, with the records they read.
  ['ListOptions', ['graph.listMessages']],
  ['ArtifactIdParams', ['artifacts.xlsxSheets']],
  ['ReadinessRequest', ['runtime.readiness']],
];

// Methods of the tables that this build does not route, and why (none now).
const kNotRouted = {};

const kSealedRefusal = 'sealed.* takes notebookId, name, and value or by, each as a string';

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
  const key = ({ name, route }) => (route === 'call' ? name : `${route} ${name}`);
  const routedKeys = new Set(catalog.families.flatMap((f) => f.methods).map(key));
  const recordOf = new Map();
  const uses = new Map();
  for (const [record, keys] of kParameterRecords) {
    uses.set(record, (uses.get(record) ?? 0) + 1);
    for (const k of keys) recordOf.set(k, record);
  }
  // Every method that reads a record is in the tables; every method of the tables is routed or
  // named as not routed, never both.
  const reading = catalog.families.flatMap((f) => f.methods).filter((m) => m.params !== null).map(key);
  assert.deepEqual(reading.filter((k) => !recordOf.has(k)), []);
  assert.deepEqual([...recordOf.keys()].filter((k) => !routedKeys.has(k) && !(k in kNotRouted)), []);
  assert.deepEqual(Object.keys(kNotRouted).filter((k) => routedKeys.has(k)), []);

  const outcome = (route, name, text) => routes[route](name, text).then(
    () => 'accepted', (e) => e.message);
  for (const [k, record] of recordOf) {
    if (!routedKeys.has(k)) continue;
    const [route, name] = k.includes(' ') ? k.split(' ') : ['call', k];
    if (name.startsWith('sealed.')) {
      assert.equal(await outcome(route, name, '"x"'), kSealedRefusal, k);
      assert.equal(await outcome(route, name, '[]'), kSealedRefusal, k);
      continue;
    }
    assert.equal(await outcome(route, name, '"x"'),
      `invalid type: string "x", expected struct ${record} at line 1 column 3`, k);
    // The array form names the record with its number of fields. A name that only one record
    // goes by has its fields in the catalog; the records that share a name all need their first
    // field.
    const described = uses.get(record) === 1 ? catalog.records[record] : undefined;
    if (described && !described.arrayForm) continue;
    const first = described ? described.fields.findIndex((f) => f.presence !== 'defaulted') : 0;
    if (first < 0) continue;
    const got = await outcome(route, name, '[]');
    if (described) {
      const n = described.fields.length;
      assert.equal(got, `invalid length ${first}, expected struct ${record} with ${n} element${n === 1 ? '' : 's'} at line 1 column 2`, k);
    } else {
      // (A record with flattened parts has no array form.)
      assert.match(got, new RegExp(`^(invalid length 0, expected struct ${record} with \\d+ elements? at line 1 column 2|invalid type: sequence, expected struct ${record} at line 1 column 0)$`), k);
    }
  }
});
